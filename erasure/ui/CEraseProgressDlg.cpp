#include "erasure/ui/CEraseProgressDlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "shell/CProgressWidget.h"
#include "shell/CUIPublic.h"
#include "erasure/runs/EraseResult.h"
#include "include/MsgDefine.h"
#include "erasure/ui/ProgressBody.h"
#include "shell/UiHelpers.h"

CEraseProgressDlg::CEraseProgressDlg(QWidget* parent) : CRunProgressDlg(parent) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  RegisterMsg(MSG_ERASE_FILES_DONE);
  RegisterMsg(MSG_ERASE_FILES_PROGRESS);
  SetTitleLineVisible(false);
  ClearTitle();
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(460, 250);
  if (parent) CenterOnParent();
  m_run.SetObserver(&m_observer);
  m_run.SetHistoryPath(CHistoryDataBase::DefaultPath());
}

CEraseProgressDlg::~CEraseProgressDlg() {
  if (m_started && !m_done) m_run.Cancel();
  m_run.Join();
}

void CEraseProgressDlg::SetItems(const std::vector<EraseItem>& files, const std::vector<EraseItem>& folders) {
  m_files = files;
  m_folders = folders;
}

namespace {

// Steps of the bar per item.
constexpr int kItemSteps = 100;

}  // namespace

void CEraseProgressDlg::PrepareBody() {
  if (m_progress) return;
  ProgressBody parts = BuildProgressBody(
      tr("Initializing, please wait..."),
      tr("Data erasure algorithm: %1").arg(GetAlgorithmName(static_cast<uint>(m_run.Passes()))));
  QVBoxLayout* body = parts.layout;
  m_status = parts.status;
  m_progress = parts.progress;
  m_progress->SetBarHeight(12);
  m_progress->GetProgressBar()->setValue(0);
  m_cancel = new QPushButton(QStringLiteral("Cancel"));
  m_cancel->setFixedSize(96, 26);
  m_cancel->setStyleSheet(SecondaryButtonStyle());
  connect(m_cancel, &QPushButton::clicked, this, &CEraseProgressDlg::OnCancelWipe);
  body->addWidget(m_cancel, 0, Qt::AlignRight | Qt::AlignBottom);
  m_content->addLayout(body);
}

void CEraseProgressDlg::StartErase() {
  if (m_started) return;
  m_run.SetItems(m_files, m_folders);
  m_run.SetPasses(CUIPublic::instance()->GetErasePasses());
  PrepareBody();
  m_started = true;
  m_tick = new QTimer(this);
  m_tick->setInterval(100);
  connect(m_tick, &QTimer::timeout, this, &CEraseProgressDlg::ShowOverwrite);
  m_tick->start();
  m_run.Start();
}

void CEraseProgressDlg::ShowItem(int value, int count, const QString& name, double fraction) {
  PrepareBody();
  m_itemValue = value;
  m_itemCount = count;
  QProgressBar* bar = m_progress->GetProgressBar();
  const int items = count > 0 ? count : 1;
  bar->setRange(0, items * kItemSteps);
  const int done = value > items ? items * kItemSteps
                                 : (value > 0 ? value - 1 : 0) * kItemSteps +
                                       static_cast<int>(qBound(0.0, fraction, 1.0) * kItemSteps);
  bar->setValue(done);
  if (name.isNull()) return;
  const QString line = tr("Completely erasing: %1");
  const QFontMetrics metrics(m_status->font());
  const int room = m_status->width() - m_status->margin() * 2 - metrics.horizontalAdvance(line.arg(QString()));
  m_status->setText(line.arg(metrics.elidedText(name, Qt::ElideMiddle, room)));
  m_status->setToolTip(PlainToolTip(name));
}

void CEraseProgressDlg::ShowOverwrite() {
  if (!m_started || m_done || m_run.IsCancelled() || m_itemValue <= 0) return;
  uint64_t done = 0, total = 0;
  m_run.Overwriter().LiveProgress(&done, &total);
  if (total > 0 && m_itemValue <= m_itemCount)
    ShowItem(m_itemValue, m_itemCount, QString(), static_cast<double>(done) / static_cast<double>(total));
}

int CEraseProgressDlg::ReceiveMsg(__MsgData msg) {
  switch (msg.id) {
    case MSG_TITLE_CLOSE:
      OnCancelWipe();
      break;
    case MSG_ERASE_FILES_PROGRESS: {
      if (!m_started || m_done || m_run.IsCancelled()) return 1;
      const auto* data = static_cast<const ProgressMsgData*>(msg.data);
      ShowItem(data ? data->value : m_itemValue, m_observer.Count(), QString::fromStdString(m_observer.DisplayName()));
      break;
    }
    case MSG_ERASE_FILES_DONE: {
      // A done message of some other run is not taken for ours.
      if (!m_started || m_done || !m_run.IsFinished()) break;
      RunEnded();
      if (m_tick) m_tick->stop();
      // The run has written its history before this message: join it now.
      m_run.Join();
      m_result = m_run.Result();
      // Every item was processed (a cancelled run stays where it stopped).
      if (!m_run.IsCancelled()) m_progress->GetProgressBar()->setValue(m_progress->GetProgressBar()->maximum());
      QTimer::singleShot(m_closeDelayMs, this, [this] {
        done(0);
        close();
      });
      break;
    }
    default:
      break;
  }
  return 0;
}

QString CEraseProgressDlg::StopQuestionText() const {
  return tr("Do you want to stop the erasure? The files and folders not erased yet stay as they are.");
}
