// vtctl leftovers [--store] [--system] NAME... [--delete]: looks for what
// removed programs left behind, with the deep clean's scan, and prints one
// group per program, tab-separated:
//   group  NAME-AS-LISTED
//   item   KIND  TEXT            (kind 0 file, 1 folder, 2 package record,
//                                 3 association; a store app's folder is 0)
//   note   TEXT                  (what the scan left out and why)
// With --delete every item found is then deleted with the deep clean's
// deletion and each outcome printed: "deleted", "gone", "refused" or
// "failed", the kind, the text and the reason. Exits 1 when any name was
// refused or any item was refused or failed.
//
// A name is a package (an app id with --store) or a program's name as the
// list showed it, of a program the uninstaller removed: it is known by the
// names it had (RemovedPrograms in the program folder). Any other name is
// refused with a note and nothing is scanned for it. Like vtctl uninstall
// it works on the package database of VANTOREL_DPKG_ROOT (the Flatpak
// installations of FLATPAK_SYSTEM_DIR or FLATPAK_USER_DIR with --store),
// this machine's own only with --system.
#include <cstdio>
#include <string>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "cleanup/CLeftoverClean.h"
#include "cleanup/CLeftoverScan.h"
#include "cleanup/RemovedPrograms.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtPrograms.h"

namespace {

// The record of the removed program NAME; false (with a bare record, which
// the scan refuses) when the uninstaller never removed it.
bool Find(const QString& name, bool store, InstalledApp* app) {
  *app = BareRecord(name, store);
  return FindRemovedProgram(name, store, app);
}

QByteArray Utf8(const QString& text) {
  return text.toUtf8();
}

int CmdLeftovers(const std::vector<std::string>& args) {
  ProgramArgs parsed;
  if (!ParseProgramArgs(args, true, "vtctl leftovers [--store] [--system] NAME|ID... [--delete]", &parsed)) return 2;
  if (!WorksOnSandbox(parsed, "look at the leftovers")) return 2;
  const bool store = parsed.store;
  CLeftoverScan scan{CAppEnum()};
  std::vector<std::vector<LeftoverItem>> found;
  std::vector<std::vector<StoreLeftover>> storeFound;
  int refusedNames = 0;
  for (const QString& name : parsed.names) {
    InstalledApp app;
    if (!Find(name, store, &app)) ++refusedNames;
    printf("group\t%s\n", Utf8(app.name.isEmpty() ? app.packageId : app.name).constData());
    if (store) {
      storeFound.push_back(scan.ScanStore(app));
      for (const StoreLeftover& folder : storeFound.back())
        printf("item\t%d\t%s\n", folder.kind, Utf8(folder.text).constData());
    } else {
      found.push_back(scan.Scan(app));
      for (const LeftoverItem& item : found.back()) printf("item\t%d\t%s\n", item.kind, Utf8(item.text).constData());
    }
    for (const QString& note : scan.Notes()) printf("note\t%s\n", Utf8(note).constData());
  }
  fflush(stdout);
  if (!parsed.remove) return refusedNames ? 1 : 0;

  CLeftoverClean clean;
  int notDeleted = refusedNames;
  auto print = [&notDeleted](const LeftoverOutcome& outcome, int kind, const QString& text) {
    printf("%s\t%d\t%s\t%s\n", LeftoverStatusText(outcome.status), kind, Utf8(text).constData(),
           Utf8(outcome.reason).constData());
    if (outcome.status == LeftoverStatus::Refused || outcome.status == LeftoverStatus::Failed) ++notDeleted;
  };
  for (const std::vector<StoreLeftover>& folders : storeFound)
    for (const StoreLeftover& folder : folders) print(clean.DeleteStoreFolder(folder), folder.kind, folder.text);
  for (const std::vector<LeftoverItem>& items : found) {
    const std::vector<LeftoverOutcome> outcomes = clean.Delete(items);
    for (size_t i = 0; i < items.size(); ++i) print(outcomes[i], items[i].kind, items[i].text);
  }
  fflush(stdout);
  return notDeleted ? 1 : 0;
}

VtRegistrar reg("leftovers",
                "leftovers [--store] [--system] NAME|ID... [--delete]: print what removed programs left behind "
                "(packages of VANTOREL_DPKG_ROOT, or Flatpak apps with --store; this machine's own only with "
                "--system), and with --delete delete it",
                CmdLeftovers);

}  // namespace
