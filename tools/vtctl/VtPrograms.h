// What vtctl uninstall and vtctl leftovers share: their arguments, the
// refusal to touch this machine's own programs, and the records of the
// programs they are named.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "cleanup/CAppEnum.h"
#include "shell/InstalledApp.h"

struct ProgramArgs {
  bool store = false;   // --store: Flatpak apps
  bool system = false;  // --system: this machine's own programs
  bool remove = false;  // --delete (where it is taken)
  std::vector<QString> names;
};

// Reads [--store] [--system] (and --delete when `takesDelete`) NAME...;
// prints `usage` and answers false on any other option or without a name.
bool ParseProgramArgs(const std::vector<std::string>& args, bool takesDelete, const char* usage, ProgramArgs* out);
// False, with the reason printed, when the programs of this machine would
// be touched: without VANTOREL_DPKG_ROOT (FLATPAK_SYSTEM_DIR or
// FLATPAK_USER_DIR with --store) and without --system, or with a
// VANTOREL_DPKG_ROOT that is no package root (no folder, or "/" by any
// spelling). `what` says what would be done ("remove programs").
bool WorksOnSandbox(const ProgramArgs& args, const char* what);
// The programs, or with --store the Flatpak apps, that `list` lists now.
std::vector<InstalledApp> ListPrograms(CAppEnum* list, bool store);
// The listed record whose package or app id, else whose name, is `name`.
bool FindListed(const std::vector<InstalledApp>& listed, const QString& name, InstalledApp* app);
// A record that holds only `name` as id and name.
InstalledApp BareRecord(const QString& name, bool store);
