// What the pages show of a run's history rows once the run has ended: the
// question that may start a new history beside a damaged one, and the
// note the result dialog adds.
#pragma once

#include <QString>
#include <memory>
#include <string>

class CEraseRun;
class CMSGDlg;
class QWidget;
struct RunHistory;

struct RunHistoryNote {
  QString text;          // empty: recorded as usual
  bool recorded = true;  // false: the run is in no history
  // Why a run that did not do all it could ended so (its reason, what its
  // code's text does not say; empty for a completed or cancelled run): the
  // result says it after the code's text.
  QString reason;
};

// After a run (it has ended): when its history was found damaged, asks
// whether to keep the damaged file under a dated name beside it and record
// the run in a new history. Cancel (the default, with the first focus),
// Escape and the box's close record nothing and move nothing. Returns what
// the result dialog adds about the run's history.
RunHistoryNote SettleRunHistory(CEraseRun& run, QWidget* parent);

// The run's reason for the result dialog (CEraseRun::Reason), when a run
// of `mode` ended with `code` short of success for another cause than the
// user's cancel.
QString RunReasonText(const CEraseRun& run, int mode, int code);

// The question SettleRunHistory asks about a run whose damaged history
// could not take it (OK starts a new history; Cancel is the default).
std::unique_ptr<CMSGDlg> NewHistoryQuestion(const RunHistory& history, QWidget* parent);

// text for a wrapped label: a long path in it may break after any "/".
QString BreakablePathText(const std::string& text);
