#include "erasure/ui/RunHistoryNote.h"

#include <QObject>
#include <QPushButton>

#include "erasure/runs/CEraseRun.h"
#include "erasure/runs/EraseResult.h"
#include "shell/CMSGDlg.h"

QString BreakablePathText(const std::string& text) {
  QString breakable = QString::fromStdString(text);
  breakable.replace(QLatin1Char('/'), QStringLiteral("/") + QChar(0x200B));
  return breakable;
}

std::unique_ptr<CMSGDlg> NewHistoryQuestion(const RunHistory& history, QWidget* parent) {
  auto ask = std::make_unique<CMSGDlg>(540, 320, parent);
  ask->InitUI(3,
              BreakablePathText(RunHistoryText(history)) + QStringLiteral("\n\n") +
                  QObject::tr("Keep the damaged file, unchanged, under a new name beside it and record this run in a "
                              "new erasure history?"),
              2, 0);
  return ask;
}

RunHistoryNote SettleRunHistory(CEraseRun& run, QWidget* parent) {
  RunHistoryNote note;
  if (!run.IsFinished()) return note;
  const RunHistory& history = run.History();
  if (!history.Recorded() && history.status.state == HistoryState::kDamaged) {
    std::unique_ptr<CMSGDlg> ask = NewHistoryQuestion(history, parent);
    bool confirmed = false;
    QObject::connect(ask->FirstButton(), &QAbstractButton::clicked, ask.get(), [&confirmed] { confirmed = true; });
    if (ask->exec() == 0 && confirmed) run.RecordInNewHistory();
  }
  note.recorded = run.History().Recorded();
  note.text = BreakablePathText(RunHistoryText(run.History()));
  return note;
}

QString RunReasonText(const CEraseRun& run, int mode, int code) {
  if (EraseResultSucceeded(mode, code) || code == EraseCancelledResult(mode) || run.Reason().empty()) return {};
  return QString::fromStdString(run.Reason());
}
