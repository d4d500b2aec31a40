#include "shell/CLeftBtn.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cstdlib>

#include "shell/UiHelpers.h"

CLeftBtn::CLeftBtn(bool plain, int fontPixelSize, QWidget* parent)
    : CBPQtPushBtn(parent), m_plain(plain), m_fontPixelSize(fontPixelSize) {
  const QColor dark(42, 48, 78), teal(127, 207, 220), grey(233, 233, 233);
  const QVector<QColor> bg = plain ? QVector<QColor>{dark, teal, dark, grey} : QVector<QColor>{dark, teal, teal, grey};
  m_obj.setTextColor(QVector<QColor>(4, Qt::white));
  m_obj.setBgColor(bg);
  m_obj.setFrmColor(bg);
  setFixedSize(249, 46);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CLeftBtn::SetSelected(bool selected) {
  m_selected = selected;
  repaint();
}

void CLeftBtn::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  m_ring = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  CBPQtPushBtn::focusInEvent(event);
}

void CLeftBtn::focusOutEvent(QFocusEvent* event) {
  m_ring = false;
  CBPQtPushBtn::focusOutEvent(event);
}

void CLeftBtn::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (!m_ring && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
    // A focus the user cannot see opens nothing; the first key shows it.
    m_ring = true;
    update();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (!m_plain) m_selected = true;
    click();
    return;
  }
  if ((key != Qt::Key_Up && key != Qt::Key_Down) || !parentWidget()) {
    CBPQtPushBtn::keyPressEvent(event);
    return;
  }
  // The next entry above or below that is shown.
  CLeftBtn* next = nullptr;
  for (CLeftBtn* other : parentWidget()->findChildren<CLeftBtn*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (other == this || !other->isVisible()) continue;
    const int dy = other->y() - y();
    if (key == Qt::Key_Down ? dy <= 0 : dy >= 0) continue;
    if (!next || std::abs(dy) < std::abs(next->y() - y())) next = other;
  }
  if (next) next->setFocus(Qt::TabFocusReason);
}

void CLeftBtn::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_selected = true;
  CBPQtPushBtn::mousePressEvent(event);
}

bool CLeftBtn::paintDerived(QPainter* painter) {
  painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  int state = m_obj.state();
  QIcon::Mode mode = StateIconMode(state);
  if (m_selected) {
    state = 1;
    mode = QIcon::Active;
    if (m_plain) {
      m_selected = false;
      state = 0;
      mode = QIcon::Normal;
    }
  }
  const QPixmap pixmap = icon().pixmap(GetIconActualSize(icon()), mode, QIcon::Off);
  QRect r = rect();
  r.setLeft(1);
  r.setRight(249);
  r.setBottom(46);
  painter->setPen(m_obj.frmColor(state));
  painter->setBrush(m_obj.bgColor(state));
  painter->drawRect(r);
  const int pixH = pixmap.isNull() ? 0 : pixmap.height() / static_cast<int>(pixmap.devicePixelRatio());
  const int pixW = pixmap.isNull() ? 0 : pixmap.width() / static_cast<int>(pixmap.devicePixelRatio());
  if (!pixmap.isNull()) painter->drawPixmap(25, r.y() + (r.height() - pixH) / 2, pixmap);
  QFont font(QStringLiteral("Segoe UI"));
  font.setBold(m_selected && !m_plain);
  font.setPixelSize(m_fontPixelSize);
  painter->setFont(font);
  painter->setPen(m_obj.textColor(state));
  QRect textRect = r;
  textRect.setLeft(r.left() + pixW + 40);
  textRect.setRight(r.right() - 8);  // room for the bold text of a selected entry
  textRect.setBottom(r.bottom() - 2);
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
  if (hasFocus() && m_ring) {
    // The keyboard focus: a white ring inside the entry, seen on the dark
    // entries and on the selected one alike.
    QPen ring(Qt::white, 2);
    painter->setPen(ring);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r.adjusted(3, 3, -4, -4));
  }
  return true;
}
