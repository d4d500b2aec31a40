// What the erase commands print about a run's history rows.
#pragma once

class CEraseRun;

// Prints a "history:" line when the run was not recorded as usual (not at
// all, or in a new history beside a damaged one), and returns whether it
// was recorded.
bool PrintRunHistory(const CEraseRun& run);
