// The message and confirmation box: an icon, a wrapped text and one of six
// button sets. exec() gives 0 for the first button (OK, Yes, Continue,
// Erase Now, Stop) and 1 for the second, for Escape and for the title bar's
// close button. In two-button sets the second (the one that changes
// nothing) is the default button and has the focus; a focused button shows
// a ring, so Return confirms only a button the user sees focused.
//
// Every box shows its whole text: the text takes the width the box gives
// it beside the icon and as many lines as it needs (a word longer than a
// line, such as a device path, breaks where the line ends), and the box
// grows to hold them; a text taller than a screen's worth scrolls. A list
// (SetList) is named in part, with how many more there are, and whole in
// the box's details, which its Details button shows. The text is plain
// text: a name, path or holder it holds shows as written, never as markup.
// Return presses the button that has the focus (Details included).
#pragma once

#include <QStringList>

#include "shell/CBaseDialog.h"

class CBPQtLabel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

class CMSGDlg : public CBaseDialog {
  Q_OBJECT
 public:
  CMSGDlg(int width, int height, QWidget* parent = nullptr);
  ~CMSGDlg() override;

  void SetWordWrap(bool wrap) { m_wordWrap = wrap; }
  // Before InitUI: lines the text goes on with, one each, such as the items
  // a page refused with their reasons. The first kNamedLines are said after
  // the text, then how many more there are ("and 3 more"); the details hold
  // every one of them.
  static constexpr int kNamedLines = 5;
  void SetList(const QStringList& lines) { m_list = lines; }
  // iconKind: 0/2 success, 1 (and others) warning, 3 question. buttonSet:
  // 1 OK, 2 OK/Cancel, 3 Yes/No, 4 Continue/Cancel, 5 Erase Now/Cancel
  // (Cancel shown on the left), 6 Stop/Continue (the question before a run
  // is stopped: Continue, shown on the left, goes on with the run), other
  // values no buttons.
  void InitUI(int iconKind, const QString& text, int buttonSet, int topMargin);
  void CenterOnWidget(QWidget* widget);

  QPushButton* FirstButton() const { return m_first; }
  QPushButton* SecondButton() const { return m_second; }
  CBPQtLabel* TextLabel() const { return m_text; }
  QLabel* IconLabel() const { return m_icon; }
  // The details part and the button that shows it (null without a list
  // longer than what the text names); the text area that scrolls a text
  // too tall for the box (null when it is not needed).
  QPushButton* DetailsButton() const { return m_detailsButton; }
  QPlainTextEdit* Details() const { return m_details; }
  QScrollArea* TextScroller() const { return m_scroller; }
  // The text the box says: its text, then the list's lines it names.
  static QString ListedText(const QString& text, const QStringList& lines);
  // The text's width in a box `boxWidth` wide, and the most height it
  // takes before it scrolls.
  static int TextWidth(int boxWidth);
  static constexpr int kMostTextHeight = 400;

  int ReceiveMsg(__MsgData msg) override;

 public Q_SLOTS:
  void OKClicked();
  void CancelClicked();
  // Escape and the window manager's close end the box as Cancel does.
  void reject() override;
  // Shows or hides the details, the box growing or shrinking with them.
  void ShowDetails(bool shown);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int m_width;
  int m_height;
  QLabel* m_icon = nullptr;
  CBPQtLabel* m_text = nullptr;
  QPushButton* m_first = nullptr;
  QPushButton* m_second = nullptr;
  QPushButton* m_detailsButton = nullptr;
  QPlainTextEdit* m_details = nullptr;
  QScrollArea* m_scroller = nullptr;
  QStringList m_list;
  int m_closedHeight = 0;   // the box's height while its details are hidden
  int m_closedContent = 0;  // and its content's
  bool m_wordWrap = true;
};
