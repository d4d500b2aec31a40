// vtctl history [--db FILE] [--html TIME OUT]: prints the erasure history,
// newest run first (a row: its result, code, method, item and, where it
// keeps one, its reason), or exports one run as the history dialog does. A
// history that cannot be read (damaged, its folder gone, ...) is said so,
// naming its file, with exit status 3; never listed empty or in part. A
// read-only one is listed after a line that says so.
#include <cstdio>
#include <string>
#include <vector>

#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/EraseMethods.h"
#include "erasure/runs/EraseResult.h"
#include "erasure/runs/HistoryHtml.h"
#include "tools/vtctl/VtCommand.h"

namespace {

int CmdHistory(const std::vector<std::string>& args) {
  std::string db = CHistoryDataBase::DefaultPath();
  std::string htmlTime, htmlOut;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--db" && i + 1 < args.size()) {
      db = args[++i];
    } else if (args[i] == "--html" && i + 2 < args.size()) {
      htmlTime = args[++i];
      htmlOut = args[++i];
    } else {
      fprintf(stderr, "usage: vtctl history [--db FILE] [--html TIME OUT]\n");
      return 2;
    }
  }
  const HistoryContents read = CHistoryDataBase(db).Read();
  const std::string state = HistoryStatusText(db, read.status);
  if (!read.status.Readable()) {
    fprintf(htmlOut.empty() ? stdout : stderr, "%s\n", state.c_str());
    return 3;
  }
  const auto& runs = read.runs;
  if (!htmlOut.empty()) {
    auto it = runs.find(htmlTime);
    if (it == runs.end()) {
      fprintf(stderr, "vtctl history: no run at %s\n", htmlTime.c_str());
      return 1;
    }
    return ExportHistoryHtml(htmlOut, it->first, HistoryRowsOf(it->second)) ? 0 : 1;
  }
  if (!state.empty()) printf("%s\n", state.c_str());
  if (runs.empty()) printf("No Erasure Logs\n");
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    printf("%s\n", run->first.c_str());
    // A row that keeps why it was not erased (or what was not done) ends
    // with it.
    for (const EraseItem& item : run->second)
      printf("  %s\t%d\t%s\t%s%s%s\n", HistoryResultText(item.result), item.result, ErasureMethodName(item.algorithm),
             item.path.c_str(), item.reason.empty() ? "" : "\t", item.reason.c_str());
  }
  return 0;
}

VtRegistrar reg("history", "history [--db FILE] [--html TIME OUT]: print the erasure history or export one run",
                CmdHistory);

}  // namespace
