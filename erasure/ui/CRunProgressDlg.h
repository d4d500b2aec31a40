// What the three progress dialogs of the erase runs share: Cancel, Escape
// and the title bar's close button ask whether the run is to stop (a
// question whose default and first focus go on with the run); only "Stop"
// asks the run to stop, and the dialog then waits for the run to end.
// Escape closes the dialog without a question only before the run started
// or after it ended. A run that ends while the question is open closes it.
#pragma once

#include <QPointer>
#include <QString>

#include "shell/CBaseDialog.h"
#include "shell/CMSGDlg.h"

class CRoundBtn;
class QLabel;

class CRunProgressDlg : public CBaseDialog {
  Q_OBJECT
 public:
  explicit CRunProgressDlg(QWidget* parent = nullptr);
  ~CRunProgressDlg() override;

  bool IsDone() const { return m_done; }
  QLabel* StatusLabel() const { return m_status; }
  // The question open now (null when none is).
  CMSGDlg* StopQuestion() const { return m_question; }

 public Q_SLOTS:
  // Asks whether to stop; stops the run on "Stop".
  void OnCancelWipe();
  void reject() override;

 protected:
  // Asks the run to stop; called once per confirmed stop.
  virtual void CancelRun() = 0;
  // The Cancel button, hidden while the run winds down.
  virtual QWidget* CancelWidget() const = 0;
  // What stopping now leaves behind, for the question.
  virtual QString StopQuestionText() const = 0;
  // The round Cancel button of the partition and free-space dialogs.
  CRoundBtn* MakeRoundCancelButton();
  // Marks the run as ended and closes a question still open (it is void).
  void RunEnded();

  bool m_started = false;
  bool m_done = false;
  bool m_stopping = false;
  QLabel* m_status = nullptr;

 private:
  QPointer<CMSGDlg> m_question;
};
