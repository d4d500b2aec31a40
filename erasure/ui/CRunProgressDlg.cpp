#include "erasure/ui/CRunProgressDlg.h"

#include <QLabel>

#include "shell/CMSGDlg.h"
#include "shell/CRoundBtn.h"

CRunProgressDlg::CRunProgressDlg(QWidget* parent) : CBaseDialog(parent) {}

CRunProgressDlg::~CRunProgressDlg() = default;

void CRunProgressDlg::OnCancelWipe() {
  // One question at a time (the title bar's close of the question itself
  // reaches this dialog too), and none once the stop is under way.
  if (m_done || m_stopping || m_question) return;
  bool stop = false;
  {
    CMSGDlg question(440, 230, this);
    question.InitUI(3, StopQuestionText(), 6, 0);
    m_question = &question;
    stop = question.exec() == 0;
    m_question = nullptr;
  }
  // The run may have ended while the question was open.
  if (!stop || m_done || m_stopping) return;
  m_stopping = true;
  if (m_status) m_status->setText(tr("Canceling erasure, please wait..."));
  if (QWidget* cancel = CancelWidget()) cancel->hide();
  CancelRun();
}

void CRunProgressDlg::RunEnded() {
  m_done = true;
  if (m_question) m_question->done(1);
}

void CRunProgressDlg::reject() {
  if (m_done || !m_started)
    CBaseDialog::reject();
  else
    OnCancelWipe();
}

CRoundBtn* CRunProgressDlg::MakeRoundCancelButton() {
  auto* button = new CRoundBtn(18);
  button->setFixedSize(90, 30);
  button->SetColors({QColor(61, 73, 110), QColor(99, 109, 139), QColor(54, 65, 98), QColor(196, 200, 221)});
  button->SetText(tr("Cancel"), Qt::white);
  connect(button, &CRoundBtn::clicked, this, &CRunProgressDlg::OnCancelWipe);
  return button;
}
