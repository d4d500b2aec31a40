// The programs the uninstaller removed, kept in the program folder
// ("RemovedPrograms", one tab-separated line each, the newest last) so that
// a later leftover scan (vtctl leftovers) knows the names a program had once
// its package or app is gone: package or app id, desktop ids, install folder.
#pragma once

#include <QString>

#include "shell/InstalledApp.h"

// Notes `app` as removed (the newest record of its id wins; the oldest go
// once there are more than kMaxRemovedPrograms).
void RememberRemovedProgram(const InstalledApp& app);
// The newest record of a removed program whose package or app id (or,
// failing that, name) is `name`; false when none is kept.
bool FindRemovedProgram(const QString& name, bool store, InstalledApp* app);

constexpr int kMaxRemovedPrograms = 500;
