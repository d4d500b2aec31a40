// vtctl erase [--passes N] [--history FILE] [--new-history] PATH...: erases
// files and folders with the program's erase run and records the run in the
// history. One line per item processed: "Erased", the result code and the
// path, or "Failed", the result code, the path and why (system data, a mount
// point, the system's error, ...); then the run's title and text, and a
// "history:" line when the run was not recorded (or, with --new-history,
// went to a new history beside a damaged one).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "erasure/runs/CEraseFilesRun.h"
#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/EraseMethods.h"
#include "erasure/runs/EraseResult.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtHistory.h"

namespace {

// Progress goes to standard error as the page shows it: the first and the
// last item, and between them at most one item every tenth of a second (a
// line for each of ten thousand small files would cost the run its writes).
class ConsoleObserver : public IRunObserver {
 public:
  void Progress(int value, int count, const std::string& displayName) override {
    m_count = count;
    const auto now = std::chrono::steady_clock::now();
    if (value > 1 && value < count && now - m_shown < std::chrono::milliseconds(100)) return;
    m_shown = now;
    fprintf(stderr, "[%d/%d] %s\n", value, count, displayName.c_str());
  }
  void Done(int result, bool cancelled) override {
    fprintf(stderr, "done: %d items, result %d%s\n", m_count, result, cancelled ? " (cancelled)" : "");
  }

 private:
  int m_count = 0;
  std::chrono::steady_clock::time_point m_shown;
};

int CmdErase(const std::vector<std::string>& args) {
  int passes = 1;
  std::string history = CHistoryDataBase::DefaultPath();
  bool newHistory = false;
  std::vector<EraseItem> files, folders;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--passes" && i + 1 < args.size()) {
      passes = atoi(args[++i].c_str());
      if (ErasePassesOf(passes) != passes) {
        fprintf(stderr, "vtctl erase: --passes takes 1, 3, 7 or 35\n");
        return 2;
      }
    } else if (a == "--history" && i + 1 < args.size()) {
      history = args[++i];
    } else if (a == "--new-history") {
      newHistory = true;
    } else if (a == "--") {
      for (++i; i < args.size(); ++i) files.push_back({args[i], 0, 0, 0});
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "vtctl erase: unknown option %s\n", a.c_str());
      return 2;
    } else {
      files.push_back({a, 0, 0, 0});
    }
  }
  if (files.empty()) {
    fprintf(stderr, "usage: vtctl erase [--passes N] [--history FILE] [--new-history] PATH...\n");
    return 2;
  }
  // A path naming a folder (not a link to one) goes into the folder list.
  std::vector<EraseItem> chosenFiles;
  for (EraseItem& item : files) {
    struct stat st;
    if (lstat(item.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      item.isFolder = 1;
      folders.push_back(item);
    } else {
      chosenFiles.push_back(item);
    }
  }
  ConsoleObserver observer;
  CEraseFilesRun run;
  run.SetItems(chosenFiles, folders);
  run.SetPasses(passes);
  run.SetHistoryPath(history);
  run.SetPauses(0, 0);
  run.SetObserver(&observer);
  run.Run();
  for (size_t i = 0; i < run.DoneItems().size(); ++i) {
    const EraseItem& item = run.DoneItems()[i];
    if (item.result == ERASE_ITEM_ERASED)
      printf("%s\t%d\t%s\n", HistoryResultText(item.result), item.result, item.path.c_str());
    else
      printf("%s\t%d\t%s\t%s\n", HistoryResultText(item.result), item.result, item.path.c_str(),
             run.DoneReasons()[i].c_str());
  }
  // The command moves no file unless told: a damaged history is set aside
  // for a new one only with --new-history.
  if (newHistory) run.RecordInNewHistory();
  // Failed items: how many were erased, and those that were not with their
  // own reasons, not a general text.
  const bool partly = run.Result() == ERASE_FILES_ITEMS_FAILED && run.FailedCount() > 0;
  const std::string text =
      partly         ? FailedItemsText(run.ErasedCount(), static_cast<int>(run.DoneItems().size()), run.FailedItems())
      : run.Result() ? EraseResultText(ERASE_MODE_FILES, run.Result())
                     : "";
  printf("%s %s\n",
         partly ? FailedItemsTitle(run.ErasedCount())
                : EraseResultTitle(ERASE_MODE_FILES, run.Result(), run.History().Recorded()),
         text.c_str());
  const bool recorded = PrintRunHistory(run);
  if (run.Result() != ERASE_COMPLETED) return 1;
  return recorded ? 0 : 3;
}

VtRegistrar reg("erase",
                "erase [--passes N] [--history FILE] [--new-history] PATH...: erase files and folders, record the run "
                "(--new-history: a damaged history is kept under a dated name and a new one started)",
                CmdErase);

}  // namespace
