// vtctl wipe-free-space [--passes N] [--history FILE] [--new-history] LETTER:
// the free-space wipe run (scrub, then fill the free space pass by pass) on
// one volume; its history row as `vtctl erase` records it.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "erasure/runs/CWipeFreeSpaceRun.h"
#include "erasure/runs/EraseMethods.h"
#include "erasure/runs/EraseResult.h"
#include "erasure/runs/ScrubDeletedRecords.h"
#include "platform/VolumeIdentity.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtHistory.h"
#include "tools/vtctl/VtVolumes.h"

namespace {

class ConsoleObserver : public IFreeSpaceObserver {
 public:
  void Started() override {}
  void Progress(int pass, uint64_t bytes, uint64_t ofBytes, bool verifying) override {
    fprintf(stderr, "pass %d%s: %" PRIu64 " of %" PRIu64 " bytes\n", pass + 1, verifying ? " read back" : "", bytes,
            ofBytes);
  }
  void Done(int result, bool cancelled) override {
    fprintf(stderr, "done: result %d%s\n", result, cancelled ? " (cancelled)" : "");
  }
};

CWipeFreeSpaceRun* g_run = nullptr;

extern "C" void OnInterrupt(int) {
  if (g_run) g_run->Cancel();
}

}  // namespace

static int CmdWipeFreeSpace(const std::vector<std::string>& args) {
  int passes = 1;
  std::string history;
  bool newHistory = false;
  std::string letter;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--passes" && i + 1 < args.size()) {
      passes = atoi(args[++i].c_str());
      if (ErasePassesOf(passes) != passes) {
        fprintf(stderr, "vtctl wipe-free-space: --passes takes 1, 3, 7 or 35\n");
        return 2;
      }
    } else if (args[i] == "--history" && i + 1 < args.size()) {
      history = args[++i];
    } else if (args[i] == "--new-history") {
      newHistory = true;
    } else if (letter.empty() && args[i].size() == 1) {
      letter = args[i];
    } else {
      letter.clear();
      break;
    }
  }
  if (letter.empty()) {
    fprintf(stderr, "usage: vtctl wipe-free-space [--passes N] [--history FILE] [--new-history] LETTER\n");
    return 2;
  }
  VtVolume v;
  if (!FindVtVolume(letter[0], &v)) {
    fprintf(stderr, "vtctl wipe-free-space: no volume %s:\n", letter.c_str());
    return 1;
  }
  // What the letter leads to now is what is wiped, or nothing.
  platform::VolumeExpectation expect;
  if (!platform::TakeVolumeExpectation(v.letter, &expect)) {
    fprintf(stderr, "vtctl wipe-free-space: the disk of %s: is gone\n", letter.c_str());
    return 1;
  }

  ConsoleObserver observer;
  CWipeFreeSpaceRun run;
  run.SetVolume(v.letter, v.fileSystem);
  run.SetVolumeLabel(v.label);
  run.ExpectIdentity(expect);
  run.SetPasses(passes);
  run.SetObserver(&observer);
  run.SetHistoryPath(history);
  g_run = &run;
  // Ctrl-C cancels: the run removes its filler before it ends.
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  run.Run();
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  g_run = nullptr;

  uint64_t total = 0;
  for (uint64_t b : run.PassBytes()) total += b;
  printf("%c: %s; free %" PRIu64 " bytes, %zu passes, %" PRIu64 " filler bytes written\n", v.letter,
         ScrubOutcomeText(run.Scrub().outcome), run.FreeBytes(), run.PassBytes().size(), total);
  if (newHistory) run.RecordInNewHistory();
  printf("result %d: %s %s\n", run.Result(),
         EraseResultTitle(ERASE_MODE_FREESPACE, run.Result(), run.History().Recorded()),
         EraseResultText(ERASE_MODE_FREESPACE, run.Result()));
  if (!run.Message().empty()) printf("reason: %s\n", run.Message().c_str());
  const bool recorded = PrintRunHistory(run);
  if (!EraseResultSucceeded(ERASE_MODE_FREESPACE, run.Result())) return 1;
  return recorded ? 0 : 3;
}

static VtRegistrar reg(
    "wipe-free-space",
    "wipe-free-space [--passes N] [--history FILE] [--new-history] LETTER: scrub deleted records (FAT/NTFS), then "
    "fill the volume's free space pass by pass",
    CmdWipeFreeSpace);
