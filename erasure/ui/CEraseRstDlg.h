// The small dialog shown after an erase run: a success layout for code 0
// and a failure layout for any other code, with a text chosen by the erase
// mode (EraseMode) and the run's EraseResult. What became of the run's
// history rows follows the text; a run that did all its work but is in no
// history gets the failure layout, titled "Completed, not recorded!".
#pragma once

#include <QString>

#include "shell/CBaseDialog.h"

class CBPQtLabel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

class CEraseRstDlg : public CBaseDialog {
  Q_OBJECT
 public:
  CEraseRstDlg(int width, int height, int mode, int code, QWidget* parent = nullptr);
  ~CEraseRstDlg() override;

  // Before InitUI: what the result adds about the run's history (empty when
  // it was recorded as usual), and whether the run was recorded at all.
  void SetHistoryNote(const QString& note, bool recorded);
  // Before InitUI: why the run ended short (empty: nothing to add), said
  // after the code's text as it is: what the text says already is no part
  // of it (CEraseRun::Reason).
  void SetReason(const QString& reason) { m_reason = reason; }
  void InitUI();
  // In place of the code's text (the history note still follows it); the
  // dialog grows to show it whole.
  void SetBodyText(const QString& text);
  // In place of the code's title (a file erase whose items partly failed).
  void SetTitleText(const QString& title);

  int Mode() const { return m_mode; }
  int Code() const { return m_code; }
  CBPQtLabel* TitleLabel() const { return m_title; }
  CBPQtLabel* TextLabel() const { return m_text; }
  QLabel* IconLabel() const { return m_icon; }
  QPushButton* CloseButton() const { return m_close; }

  int ReceiveMsg(__MsgData msg) override;

 public Q_SLOTS:
  void OKClicked();

 private:
  void InitSuccessUI();
  void InitFailureUI();
  void SetSuccessText();
  void SetFailureText();
  QHBoxLayout* MakeButtonRow();

  int m_width;
  int m_height;
  int m_mode;
  int m_code;
  QString m_historyNote;
  QString m_reason;
  bool m_recorded = true;
  QVBoxLayout* m_layout = nullptr;
  QLabel* m_icon = nullptr;
  CBPQtLabel* m_title = nullptr;
  CBPQtLabel* m_text = nullptr;
  QPushButton* m_close = nullptr;
};
