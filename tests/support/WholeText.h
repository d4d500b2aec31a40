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
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "libs/tlmqt/CBPQtLabel.h"
#include "tests/support/TestUtil.h"

namespace wholetext {

// What a label or a tooltip shows of `text`: the text its markup makes
// where Qt reads it as rich text (a tooltip does when Qt::mightBeRichText
// says so), else the text as it is.
inline QString ShownText(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  if (format != Qt::RichText && (format != Qt::AutoText || !Qt::mightBeRichText(text))) return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}
inline QString ShownText(const QLabel* label) {
  return ShownText(label->text(), label->textFormat());
}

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

// Runs the tests `filter` names again (names joined by ':', no patterns),
// in a process of this program's own at twice the scale; the failures and
// the child's output unless the child ran every one of them and each
// passed. A child that ran none, or skipped one, checked nothing: that is a
// failure too, so a renamed test cannot leave the check empty.
inline std::string FailuresAtTwiceTheScale(const std::string& filter) {
  setenv("QT_SCALE_FACTOR", "2", 1);
  const testutil::CommandResult child = testutil::Run({"/proc/self/exe", "--gtest_filter=" + filter});
  unsetenv("QT_SCALE_FACTOR");
  std::vector<std::string> names;
  for (size_t from = 0; from <= filter.size();) {
    const size_t end = std::min(filter.find(':', from), filter.size());
    if (end > from) names.push_back(filter.substr(from, end - from));
    from = end + 1;
  }
  std::string missing;
  for (const std::string& name : names)
    if (child.output.find("[       OK ] " + name + " (") == std::string::npos) missing += " " + name;
  const std::string passed =
      "[  PASSED  ] " + std::to_string(names.size()) + (names.size() == 1 ? " test." : " tests.");
  if (child.exitCode == 0 && !names.empty() && missing.empty() && child.output.find(passed) != std::string::npos &&
      child.output.find("[  FAILED  ]") == std::string::npos && child.output.find("[  SKIPPED ]") == std::string::npos)
    return std::string();
  return "at twice the scale (exit " + std::to_string(child.exitCode) + ")" +
         (missing.empty() ? std::string() : ", not run and passed:" + missing) + ":\n" + child.output;
}

}  // namespace wholetext
