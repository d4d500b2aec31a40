#include "erasure/ui/ProgressBody.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "shell/CProgressWidget.h"
#include "shell/UiHelpers.h"

ProgressBody BuildProgressBody(const QString& status, const QString& caption) {
  ProgressBody body;
  body.layout = new QVBoxLayout;
  body.layout->setContentsMargins(20, 20, 20, 0);
  auto* keeper = new QLabel(QString());
  keeper->setFixedWidth(410);
  body.layout->addWidget(keeper);
  auto* statusRow = new QHBoxLayout;
  statusRow->addItem(new QSpacerItem(10, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
  body.status = new QLabel(status);
  // It names the item or volume at work: as written, never as markup.
  body.status->setTextFormat(Qt::PlainText);
  body.status->setFixedWidth(410);
  SetWidgetFont(body.status, 14);
  SetWidgetTextColor(body.status, QColor(51, 51, 51));
  statusRow->addWidget(body.status);
  body.layout->addLayout(statusRow);
  body.progress = new CProgressWidget;
  body.progress->SetShowPercent(false);
  body.progress->SetText(caption, QString(), 3);
  // The caption's longest lines (the last pass of a method with a long
  // name) take two lines: their room is kept from the start, so that a line
  // that grows while the dialog is on show is never squeezed into one.
  QLabel* left = body.progress->LeftCaption();
  left->ensurePolished();
  left->setText(QStringLiteral("X\nX"));
  left->setMinimumHeight(left->sizeHint().height());
  left->setText(caption);
  body.layout->addWidget(body.progress);
  body.layout->addItem(new QSpacerItem(0, 60, QSizePolicy::Minimum, QSizePolicy::Fixed));
  return body;
}

QString SizeOrZeroText(quint64 bytes) {
  const QString text = FormatSizeText(bytes);
  return text.isEmpty() ? QStringLiteral("0 KB") : text;
}

QString PassCaption(int percent, int pass, int passes) {
  const QString method = GetAlgorithmName(static_cast<uint>(passes));
  const char* pattern = passes == 1 ? "Wiped %1% in %2 of %3 pass (%4)" : "Wiped %1% in %2 of %3 passes (%4)";
  return QCoreApplication::translate("ProgressBody", pattern).arg(percent).arg(pass + 1).arg(passes).arg(method);
}
