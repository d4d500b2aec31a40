// Entry of the navigation column: a filled rectangle, an icon and a text
// that is bold while the entry's page is shown. A plain entry opens a
// dialog and never stays selected. The entries are reached with Tab, move
// the focus among themselves with the Up and Down keys (a ring shows the
// entry that has it) and open with Return, Enter or Space while it shows.
#pragma once

#include "libs/tlmqt/CBPQtPushBtn.h"

class CLeftBtn : public CBPQtPushBtn {
  Q_OBJECT
 public:
  CLeftBtn(bool plain, int fontPixelSize, QWidget* parent = nullptr);
  void SetSelected(bool selected);
  bool IsSelected() const { return m_selected; }

 protected:
  bool paintDerived(QPainter* painter) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool m_selected = false;
  // The focus came by the keyboard: the ring shows, and only then do keys
  // open the entry (the window's first focus lands here unseen).
  bool m_ring = false;
  bool m_plain;
  int m_fontPixelSize;
};
