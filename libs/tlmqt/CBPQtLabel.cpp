#include "libs/tlmqt/CBPQtLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <cmath>

CBPQtLabel::CBPQtLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

CBPQtLabel::CBPQtLabel(QWidget* parent) : QLabel(parent) {}

CBPQtLabel::~CBPQtLabel() = default;

void CBPQtLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) Q_EMIT clicked();
}

void CBPQtLabel::SetWrapAnywhere(bool anywhere) {
  m_anywhere = anywhere;
  if (anywhere) setWordWrap(true);
  updateGeometry();
  update();
}

QSize CBPQtLabel::MarginSize() const {
  const QMargins m = contentsMargins();
  const int indented = std::max(indent(), 0);
  return QSize(m.left() + m.right() + 2 * margin() + indented, m.top() + m.bottom() + 2 * margin());
}

void CBPQtLabel::LayOut(QTextDocument* doc, int width) const {
  ensurePolished();
  doc->setDocumentMargin(0);
  doc->setDefaultFont(font());
  QTextOption option;
  option.setAlignment(alignment() & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc->setDefaultTextOption(option);
  const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
  if (rich)
    doc->setHtml(text());
  else
    doc->setPlainText(text());
  doc->setTextWidth(std::max(width, 1));
}

int CBPQtLabel::heightForWidth(int width) const {
  if (!m_anywhere) return QLabel::heightForWidth(width);
  const QSize margins = MarginSize();
  QTextDocument doc;
  LayOut(&doc, width - margins.width());
  return static_cast<int>(std::ceil(doc.size().height())) + margins.height();
}

QSize CBPQtLabel::sizeHint() const {
  if (!m_anywhere) return QLabel::sizeHint();
  const int width = QLabel::sizeHint().width();
  return QSize(width, heightForWidth(width));
}

QSize CBPQtLabel::minimumSizeHint() const {
  if (!m_anywhere) return QLabel::minimumSizeHint();
  // A long word no longer sets the least width: it breaks.
  const int width = std::min(QLabel::minimumSizeHint().width(),
                             fontMetrics().averageCharWidth() * 12 + MarginSize().width());
  return QSize(width, heightForWidth(width));
}

void CBPQtLabel::paintEvent(QPaintEvent* event) {
  if (!m_anywhere) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  drawFrame(&painter);
  const QMargins m = contentsMargins();
  const int indented = std::max(indent(), 0);
  QRect room = rect().adjusted(m.left() + margin(), m.top() + margin(), -m.right() - margin(), -m.bottom() - margin());
  if (alignment() & Qt::AlignRight)
    room.setRight(room.right() - indented);
  else
    room.setLeft(room.left() + indented);
  QTextDocument doc;
  LayOut(&doc, room.width());
  const int textHeight = static_cast<int>(std::ceil(doc.size().height()));
  int top = room.top();
  if (alignment() & Qt::AlignVCenter)
    top += (room.height() - textHeight) / 2;
  else if (alignment() & Qt::AlignBottom)
    top += room.height() - textHeight;
  painter.translate(room.left(), top);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  context.palette.setColor(QPalette::Text, palette().color(group, foregroundRole()));
  context.clip = QRectF(0, room.top() - top, room.width(), room.height());
  painter.setClipRect(context.clip);
  doc.documentLayout()->draw(&painter, context);
}
