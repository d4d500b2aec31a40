// Whether a window (a message box, a result dialog) shows all of its text:
// each visible label lies inside the window (a label in a scroll area,
// inside the area), a wrapping label is as tall as its lines, and no line
// or word runs past a label's right edge, unless the label breaks long
// words where its line ends. The text is laid out here on its own, with
// the label's font and width, not taken from the label's own measure.
// Also every visible button lies inside the window.
//
// And the same check at twice the scale: a test program runs one of its
// own tests again in a process of its own with QT_SCALE_FACTOR=2 (the
// factor is read when the application starts).
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextOption>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "libs/tlmqt/CBPQtLabel.h"
#include "tests/support/TestUtil.h"

namespace wholetext {

// The texts of `window` that are not shown whole, one line each.
inline std::vector<std::string> CutTexts(QWidget* window) {
  std::vector<std::string> cut;
  const QRect windowRect = window->rect();
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    const auto* own = qobject_cast<const CBPQtLabel*>(label);
    QTextOption option;
    option.setWrapMode(!label->wordWrap()                  ? QTextOption::NoWrap
                       : own && own->WrapsAnywhere() ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                             : QTextOption::WordWrap);
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label->font());
    doc.setDefaultTextOption(option);
    if (rich)
      doc.setHtml(label->text());
    else
      doc.setPlainText(label->text());
    const int margin = label->margin();
    const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    if (label->wordWrap()) doc.setTextWidth(room.width());
    const std::string text = doc.toPlainText().toStdString();
    if (doc.idealWidth() > room.width() + 0.5)
      cut.push_back("a line runs past the right edge of: " + text);
    if (doc.size().height() > room.height() + 0.5)
      cut.push_back("its lines need more height than it has: " + text);
    // Inside the window, or inside the scroll area that shows it.
    QWidget* frame = window;
    for (QWidget* up = label->parentWidget(); up && up != window; up = up->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(up)) {
        frame = area;
        break;
      }
    if (frame == window) {
      const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
      if (!windowRect.contains(inWindow)) cut.push_back("it lies beyond the window: " + text);
    } else {
      const QRect areaRect(frame->mapTo(window, QPoint(0, 0)), frame->size());
      if (!windowRect.contains(areaRect)) cut.push_back("its scroll area lies beyond the window: " + text);
    }
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(window)) continue;
    const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
    if (!windowRect.contains(inWindow))
      cut.push_back("the button lies beyond the window: " + button->text().toStdString());
  }
  return cut;
}

inline std::string Lines(const std::vector<std::string>& cut) {
  std::string out;
  for (const std::string& line : cut) out += "  " + line + "\n";
  return out;
}

// Whether this process draws at twice the scale.
inline bool AtTwiceTheScale() {
  const char* factor = getenv("QT_SCALE_FACTOR");
  return factor && std::string(factor) == "2";
}

// Runs the tests `filter` names again, in a process of this program's own
// at twice the scale; the failures and the child's output when they did
// not all pass.
inline std::string FailuresAtTwiceTheScale(const std::string& filter) {
  setenv("QT_SCALE_FACTOR", "2", 1);
  const testutil::CommandResult child = testutil::Run({"/proc/self/exe", "--gtest_filter=" + filter});
  unsetenv("QT_SCALE_FACTOR");
  if (child.exitCode == 0 && child.output.find("[  PASSED  ]") != std::string::npos &&
      child.output.find("[  FAILED  ]") == std::string::npos)
    return std::string();
  return "at twice the scale (exit " + std::to_string(child.exitCode) + "):\n" + child.output;
}

}  // namespace wholetext
