// Plain label; emits clicked() when released under the mouse.
//
// A wrapping label breaks its lines between words, so a word longer than a
// line (a long path or device name, a file name without spaces) would run
// past its right edge. With SetWrapAnywhere such a word breaks where the
// line ends instead, in the size the label asks for (heightForWidth) as in
// what it draws; text() stays the text as set.
#pragma once

#include <QLabel>

class QTextDocument;

class CBPQtLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CBPQtLabel(const QString& text, QWidget* parent = nullptr);
  explicit CBPQtLabel(QWidget* parent = nullptr);
  ~CBPQtLabel() override;

  // Turns word wrapping on, a long word breaking where the line ends.
  void SetWrapAnywhere(bool anywhere);
  bool WrapsAnywhere() const { return m_anywhere; }

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out in `doc`, `width` pixels wide (the label's own
  // margins left out).
  void LayOut(QTextDocument* doc, int width) const;
  // The label's margins around its text, both sides together.
  QSize MarginSize() const;

  bool m_anywhere = false;
};
