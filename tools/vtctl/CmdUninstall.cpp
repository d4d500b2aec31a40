// vtctl uninstall [--store] [--system] NAME|ID...: removes programs with the
// uninstall wizard's run, one after the other, and prints one line each,
// tab-separated: the name as given, "removed", "refused", "failed" or
// "started" (the program's own package, removed after the program ends),
// and the reason. A name is a package (or a Flatpak app id with --store) or
// a program's name as the list shows it. Exits 1 when any was not removed.
//
// It works on the package database of VANTOREL_DPKG_ROOT (on the Flatpak
// installations of FLATPAK_SYSTEM_DIR or FLATPAK_USER_DIR with --store);
// the machine's own only with --system.
#include <cstdio>
#include <string>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "libs/tlmqt/CBPMsgReceiver.h"
#include "libs/tlmqt/CBPNotifyCentor.h"
#include "cleanup/CUninstallRun.h"
#include "include/MsgDefine.h"
#include "tools/vtctl/VtCommand.h"
#include "tools/vtctl/VtPrograms.h"

namespace {

// Hears the run's request to end the program (after the program's own
// package has been handed to dpkg).
class ExitListener : public CBPMsgReceiver {
 public:
  ExitListener() {
    SetNotifyCentor(CBPNotifyCentor::instance());
    RegisterMsg(MSG_EXIT_APP);
  }
  int ReceiveMsg(__MsgData msg) override {
    if (msg.id == MSG_EXIT_APP) requested = true;
    return 0;
  }
  bool requested = false;
};

int CmdUninstall(const std::vector<std::string>& args) {
  ProgramArgs parsed;
  if (!ParseProgramArgs(args, false, "vtctl uninstall [--store] [--system] NAME|ID...", &parsed)) return 2;
  if (!WorksOnSandbox(parsed, "remove programs")) return 2;
  const bool store = parsed.store;
  CAppEnum list;
  const std::vector<InstalledApp> listed = ListPrograms(&list, store);
  // As in the wizard, the program's own entry comes last: its removal ends
  // the program.
  std::vector<std::pair<QString, InstalledApp>> work, own;
  for (const QString& name : parsed.names) {
    InstalledApp app = BareRecord(name, store);
    FindListed(listed, name, &app);
    (app.selfFlag ? own : work).emplace_back(name, app);
  }
  work.insert(work.end(), own.begin(), own.end());

  ExitListener exitListener;
  const CUninstallRun run;
  int notRemoved = 0;
  for (const auto& [name, app] : work) {
    const UninstallOutcome outcome = run.Run(app);
    printf("%s\t%s\t%s\n", name.toUtf8().constData(), UninstallStatusText(outcome.status),
           outcome.reason.toUtf8().constData());
    fflush(stdout);
    if (outcome.status != UninstallStatus::Removed && outcome.status != UninstallStatus::Started) ++notRemoved;
    if (exitListener.requested) {
      fprintf(stderr, "vtctl: the program's end was requested\n");
      break;
    }
  }
  return notRemoved ? 1 : 0;
}

VtRegistrar reg("uninstall",
                "uninstall [--store] [--system] NAME|ID...: remove programs (packages of VANTOREL_DPKG_ROOT, or "
                "Flatpak apps with --store; this machine's own only with --system)",
                CmdUninstall);

}  // namespace
