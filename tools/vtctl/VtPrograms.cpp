#include "tools/vtctl/VtPrograms.h"

#include <cstdio>
#include <cstdlib>

#include "platform/DpkgDatabase.h"

namespace {

bool IsSet(const char* name) {
  const char* value = getenv(name);
  return value && *value;
}

}  // namespace

bool ParseProgramArgs(const std::vector<std::string>& args, bool takesDelete, const char* usage, ProgramArgs* out) {
  *out = ProgramArgs();
  for (const std::string& arg : args) {
    if (arg == "--store") {
      out->store = true;
    } else if (arg == "--system") {
      out->system = true;
    } else if (arg == "--delete" && takesDelete) {
      out->remove = true;
    } else if (arg.empty() || arg[0] == '-') {
      out->names.clear();
      break;
    } else {
      out->names.push_back(QString::fromStdString(arg));
    }
  }
  if (!out->names.empty()) return true;
  fprintf(stderr, "usage: %s\n", usage);
  return false;
}

bool WorksOnSandbox(const ProgramArgs& args, const char* what) {
  const PackageRootSetting root = PackageRootFromEnvironment();
  if (!args.store && !root.problem.isEmpty()) {
    fprintf(stderr, "vtctl: refusing to %s: %s\n", what, root.problem.toUtf8().constData());
    return false;
  }
  const bool sandboxed = args.store ? IsSet("FLATPAK_SYSTEM_DIR") || IsSet("FLATPAK_USER_DIR") : root.set;
  if (sandboxed || args.system) return true;
  fprintf(stderr, "vtctl: refusing to %s of this machine: set %s or give --system\n", what,
          args.store ? "FLATPAK_SYSTEM_DIR or FLATPAK_USER_DIR" : "VANTOREL_DPKG_ROOT");
  return false;
}

std::vector<InstalledApp> ListPrograms(CAppEnum* list, bool store) {
  if (store) {
    list->EnumWinApps();
    return list->GetStoreApps();
  }
  list->Enum();
  return list->GetApps();
}

bool FindListed(const std::vector<InstalledApp>& listed, const QString& name, InstalledApp* app) {
  for (bool byId : {true, false}) {
    for (const InstalledApp& each : listed) {
      if ((byId ? each.packageId : each.name) == name) {
        *app = each;
        return true;
      }
    }
  }
  return false;
}

InstalledApp BareRecord(const QString& name, bool store) {
  InstalledApp bare;
  bare.packageId = name;
  bare.name = name;
  bare.isStoreApp = store;
  return bare;
}
