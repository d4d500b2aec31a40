#include "erasure/ui/CErasePtProgressDlg.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "shell/CProgressWidget.h"
#include "shell/CRoundBtn.h"
#include "shell/CUIPublic.h"
#include "erasure/runs/EraseResult.h"
#include "include/MsgDefine.h"
#include "erasure/ui/ProgressBody.h"
#include "shell/UiHelpers.h"

CErasePtProgressDlg::CErasePtProgressDlg(QWidget* parent)
    : CRunProgressDlg(parent), m_observer(MSG_WIPE_PARTITION_PROGRESS, MSG_WIPE_PARTITION_DONE) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  RegisterMsg(MSG_WIPE_PARTITION_DONE);
  RegisterMsg(MSG_WIPE_PARTITION_PROGRESS);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(460, 250);
  if (parent) CenterOnParent();
  m_methodName = GetAlgorithmName(static_cast<uint>(m_run.Passes()));
  m_run.SetObserver(&m_observer);
  m_run.SetHistoryPath(CHistoryDataBase::DefaultPath());
}

CErasePtProgressDlg::~CErasePtProgressDlg() {
  if (m_started && !m_run.IsFinished()) m_run.Cancel();
  m_run.Join();
}

void CErasePtProgressDlg::SetParams(int sectorsPerChunk, char driveLetter, int diskNumber, uint64_t startSector,
                                    uint64_t sectorCount, int bytesPerSector, uint64_t endSector) {
  m_run.SetParams(sectorsPerChunk, driveLetter, diskNumber, startSector, sectorCount, bytesPerSector, endSector);
  m_sizeText = FormatSizeText(sectorCount * static_cast<quint64>(bytesPerSector > 0 ? bytesPerSector : 0));
}

void CErasePtProgressDlg::PrepareBody() {
  if (m_progress) return;
  m_methodName = GetAlgorithmName(static_cast<uint>(m_run.Passes()));
  // The caption names the method the run uses.
  ProgressBody parts =
      BuildProgressBody(tr("Initializing, please wait..."), tr("Data Erasure algorithm:%1").arg(m_methodName));
  QVBoxLayout* body = parts.layout;
  m_status = parts.status;
  m_progress = parts.progress;
  m_progress->GetProgressBar()->setValue(20);
  m_cancel = MakeRoundCancelButton();
  body->addWidget(m_cancel, 0, Qt::AlignRight | Qt::AlignBottom);
  ContentLayout()->addLayout(body);
}

void CErasePtProgressDlg::StartWipe() {
  if (m_started) return;
  m_run.SetPasses(CUIPublic::instance()->GetErasePasses());
  PrepareBody();
  m_started = true;
  m_run.Start();
}

int CErasePtProgressDlg::ReceiveMsg(__MsgData msg) {
  switch (msg.id) {
    case MSG_TITLE_CLOSE:
      OnCancelWipe();
      break;
    case MSG_WIPE_PARTITION_PROGRESS: {
      if (!m_started || m_done || m_run.IsCancelled()) return 1;
      const auto* data = static_cast<const ProgressMsgData*>(msg.data);
      if (!data) break;
      ShowProgress(m_run.SectorsDone(), data->extra2, data->extra1 != 0);
      break;
    }
    case MSG_WIPE_PARTITION_DONE: {
      // Only the end of this dialog's own run closes it.
      if (!m_started || m_done || !m_run.IsFinished()) break;
      RunEnded();
      m_run.Join();
      m_result = m_run.Result();
      QTimer::singleShot(1, this, [this] {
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

void CErasePtProgressDlg::ShowProgress(uint64_t sectorsDone, int pass, bool verifying) {
  PrepareBody();
  const quint64 bps = static_cast<quint64>(m_run.BytesPerSector());
  const QString letter = QString(QChar(m_run.DriveLetter()));
  const QString pattern = verifying ? tr("Verifying partition %1: %2/%3") : tr("Wiping partition %1: %2/%3");
  m_status->setText(pattern.arg(letter, SizeOrZeroText(sectorsDone * bps), m_sizeText));
  const uint64_t count = m_run.SectorCount();
  const int percent =
      count ? static_cast<int>(static_cast<double>(std::min(sectorsDone, count)) / static_cast<double>(count) * 100.0)
            : 0;
  m_progress->SetText(PassCaption(percent, pass, m_run.Passes()), QString(), 3);
  m_progress->GetProgressBar()->setValue(percent);
}

QString CErasePtProgressDlg::StopQuestionText() const {
  return tr(
      "Do you want to stop wiping the partition? It has been partly overwritten and holds no file system "
      "until it is formatted.");
}
