#include "erasure/ui/CEraseFreeSpaceProgressDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "libs/tlmqt/CBPNotifyCentor.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "shell/CProgressWidget.h"
#include "shell/CRoundBtn.h"
#include "shell/CUIPublic.h"
#include "erasure/runs/EraseResult.h"
#include "include/MsgDefine.h"
#include "erasure/ui/ProgressBody.h"
#include "shell/UiHelpers.h"

CEraseFreeSpaceProgressDlg::CEraseFreeSpaceProgressDlg(QWidget* parent) : CRunProgressDlg(parent) {
  SetNotifyCentor(CBPNotifyCentor::instance());
  RegisterMsg(MSG_TITLE_CLOSE);
  RegisterMsg(MSG_WIPE_FREESPACE_DONE);
  RegisterMsg(MSG_WIPE_FREESPACE_START);
  RegisterMsg(MSG_WIPE_FREESPACE_PROGRESS);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(460, 240);
  if (parent) CenterOnParent();
  m_run.SetObserver(&m_observer);
  m_run.SetHistoryPath(CHistoryDataBase::DefaultPath());
}

CEraseFreeSpaceProgressDlg::~CEraseFreeSpaceProgressDlg() {
  if (m_started && !m_done) m_run.Cancel();
  m_run.Join();
}

void CEraseFreeSpaceProgressDlg::SetPartition(char driveLetter, int diskNumber, uint64_t startSector) {
  m_letter = driveLetter;
  m_diskNumber = diskNumber;
  m_startSector = startSector;
}

void CEraseFreeSpaceProgressDlg::SetFileSystem(EFileSystemType type, bool multiExtent) {
  m_type = type;
  m_run.SetMultiExtent(multiExtent);
}

void CEraseFreeSpaceProgressDlg::PrepareBody() {
  if (m_progress) return;
  ProgressBody parts = BuildProgressBody(tr("Ready to erase, please wait..."), QString());
  m_status = parts.status;
  m_progress = parts.progress;
  m_progress->GetProgressBar()->setValue(0);
  m_cancel = MakeRoundCancelButton();
  parts.layout->addWidget(m_cancel, 0, Qt::AlignRight | Qt::AlignBottom);
  m_content->addLayout(parts.layout);
}

void CEraseFreeSpaceProgressDlg::StartWipe() {
  if (m_started) return;
  m_run.SetVolume(m_letter, m_type);
  m_run.SetPasses(CUIPublic::instance()->GetErasePasses());
  PrepareBody();
  m_started = true;
  m_run.Start();
}

int CEraseFreeSpaceProgressDlg::ReceiveMsg(__MsgData msg) {
  switch (msg.id) {
    case MSG_TITLE_CLOSE:
      OnCancelWipe();
      break;
    case MSG_WIPE_FREESPACE_START:
      if (!m_started || m_done) break;
      m_status->setText(tr("Initializing, please wait..."));
      m_progress->GetProgressBar()->setValue(1);
      break;
    case MSG_WIPE_FREESPACE_PROGRESS: {
      if (!m_started || m_done || m_run.IsCancelled()) return 1;
      const auto* data = static_cast<const ProgressMsgData*>(msg.data);
      ShowProgress(data ? data->extra2 : 0, m_observer.BytesWritten(), m_observer.FreeBytes(),
                   data && data->extra1 != 0);
      if (m_cancel && !m_cancel->isVisible() && !m_run.IsCancelled()) m_cancel->show();
      break;
    }
    case MSG_WIPE_FREESPACE_DONE: {
      // A done message of another run is not taken for ours.
      if (!m_started || m_done || !m_run.IsFinished()) break;
      RunEnded();
      m_run.Join();
      m_result = m_run.Result();
      done(0);
      close();
      break;
    }
    default:
      break;
  }
  return 0;
}

void CEraseFreeSpaceProgressDlg::ShowProgress(int pass, uint64_t bytes, uint64_t ofBytes, bool verifying) {
  PrepareBody();
  const int percent = ofBytes == 0 || bytes >= ofBytes ? 100 : static_cast<int>(bytes * 100 / ofBytes);
  const QString pattern =
      verifying ? tr("Verifying free space of %1: %2/%3") : tr("Wiping free space of partition %1: %2/%3");
  m_status->setText(pattern.arg(QChar(m_letter), SizeOrZeroText(bytes), SizeOrZeroText(ofBytes)));
  m_progress->SetText(PassCaption(percent, pass, m_run.Passes()), QString(), 3);
  m_progress->GetProgressBar()->setValue(percent);
}

QString CEraseFreeSpaceProgressDlg::StopQuestionText() const {
  return tr(
      "Do you want to stop wiping the free space? The free space not wiped yet may still hold deleted "
      "data.");
}
