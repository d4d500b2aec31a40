#include "shell/CSearchEdit.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

CSearchEdit::CSearchEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  m_edit = new QLineEdit;
  m_edit->setFixedSize(150, 24);
  m_edit->setFrame(false);
  m_edit->setStyleSheet(QStringLiteral("font-family:'Segoe UI'; background-color:#FFFFFF"));
  QPalette palette = m_edit->palette();
  palette.setColor(QPalette::Text, QColor(51, 51, 51));
  m_edit->setPalette(palette);
  auto* icon = new QLabel;
  icon->setPixmap(QIcon(QStringLiteral("./Resources/icon_search.png")).pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off));
  layout->addWidget(m_edit);
  layout->addWidget(icon);
}

void CSearchEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setBrush(QColor(255, 255, 255));
  painter.setPen(QColor(200, 207, 219));
  const QRect r = rect();
  painter.drawRect(r.x() + 5, r.y() + 5, 184, 28);
}
