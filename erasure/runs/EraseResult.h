// Outcome code of a whole erase run. The same number means different
// things per mode (files and folders, partition, free space); the result
// dialog shows it with the texts below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "erasure/runs/EraseItem.h"

enum EraseMode : int32_t {
  ERASE_MODE_FILES = 0,
  ERASE_MODE_PARTITION = 1,
  ERASE_MODE_FREESPACE = 2,
};

enum EraseResult : int32_t {
  ERASE_COMPLETED = 0,
  // files and folders
  ERASE_FILES_CANCELLED = 1,
  ERASE_FILES_ITEMS_FAILED = 3,  // one item or more could not be erased
  // partition
  ERASE_PARTITION_LOCK_FAILED = 1,
  ERASE_PARTITION_OPEN_FAILED = 2,
  ERASE_PARTITION_WRITE_FAILED = 3,
  ERASE_PARTITION_CANCELLED = 4,
  ERASE_PARTITION_ACCESS_DENIED = 5,
  // Another disk or volume is where the chosen one was (replaced or attached
  // again since it was chosen); nothing was written.
  ERASE_PARTITION_DISK_CHANGED = 6,
  // Every pass completed, so the volume holds no file system; the format
  // was not done: refused because another disk was in the place of the one
  // chosen, or the formatter failed (and 10 below).
  ERASE_PARTITION_FORMAT_REFUSED = 7,
  ERASE_PARTITION_FORMAT_FAILED = 8,
  // Every pass completed; no format was tried, since the volume was in use
  // (held by another program, mounted, read through another road).
  ERASE_PARTITION_FORMAT_REFUSED_IN_USE = 10,
  // free space
  ERASE_FREESPACE_NONE_FOUND = 1,
  ERASE_FREESPACE_OPEN_FAILED = 2,
  ERASE_FREESPACE_WRITE_FAILED = 3,
  ERASE_FREESPACE_CANCELLED = 4,
  ERASE_FREESPACE_ACCESS_DENIED = 5,  // the volume is read-only or in use
  // The free space was wiped, but the records of deleted files could not be
  // scrubbed because the volume is in use (it could not be unmounted).
  ERASE_FREESPACE_SCRUB_SKIPPED_BUSY = 6,
  // The free space was wiped; the file system (exFAT, ext2/3/4, XFS, FAT12) has no
  // scrub of deleted names, so they are still listed. A completed run.
  ERASE_FREESPACE_NAMES_NOT_SCRUBBED = 7,
  // Another disk or volume is where the chosen one was; nothing was written
  // to it.
  ERASE_FREESPACE_VOLUME_CHANGED = 8,
};

// The code a run of `mode` ends with when it was cancelled.
int32_t EraseCancelledResult(int32_t mode);

// Whether a run of `mode` that ended with `code` did all it could do on its
// volume: code 0, and a free-space wipe of a file system without a scrub.
bool EraseResultSucceeded(int32_t mode, int32_t code);

// "Completed!" for code 0, else "Operation failed!".
const char* EraseResultTitle(int32_t code);
// The title of a run of `mode`: "Completed!" for the codes of success,
// "Cancelled" for a run the user stopped, "Partly completed!" for free space
// wiped whose scrub was skipped, "Wiped, not formatted!" for a partition
// whose passes all completed and which was not formatted (the format
// refused, or failed), else "Operation failed!".
const char* EraseResultTitle(int32_t mode, int32_t code);
// The title of a run's result once its history row is known: a run that did
// all its work but could not be recorded is no plain success ("Completed,
// not recorded!"); otherwise EraseResultTitle(mode, code).
const char* EraseResultTitle(int32_t mode, int32_t code, bool recorded);
// The result a history row of a partition wipe carries when every pass was
// written but the partition was not formatted (its run ended with one of
// the ERASE_PARTITION_FORMAT_* codes); the row's reason says why. No run
// and no item ends with it: only history rows do. Rows recorded before it
// keep their run's code.
constexpr int32_t ERASE_ROW_WIPED_NOT_FORMATTED = 100001;
// Whether a partition wipe that ended with `code` wrote every pass and
// left the partition without a file system.
bool WipedNotFormatted(int32_t code);
// The result a history row of a disk run carries when the run was refused
// before it wrote anything to its volume (another wipe of it running, the
// volume in use or read-only, the disk changed or gone...); the row's
// reason says why. Only history rows end with it; rows recorded before it
// keep their run's code.
constexpr int32_t ERASE_ROW_REFUSED = 100002;

// The result of one erasure-history row: "Erased" for 0, "Cancelled" for an
// item whose erase the user stopped (ERASE_ITEM_CANCELLED) and for the row
// of a disk run the user stopped (its run code, 4 in both disk modes),
// "Wiped, not formatted" for ERASE_ROW_WIPED_NOT_FORMATTED, "Refused" for
// ERASE_ROW_REFUSED, else "Failed". Stored rows keep their codes; old rows
// read the same way.
const char* HistoryResultText(int32_t code);
// The result with the row's reason after it, as the export and vtctl give
// it ("Failed \u2014 it lies in a folder of the system (/etc)"); the
// result alone for a row without one.
std::string HistoryResultWithReason(const EraseItem& row);
// The text under the title (untranslated source text; the dialog passes it
// through its translation).
const char* EraseResultText(int32_t mode, int32_t code);
// An item a file erase did not erase, as its result names it (the file page
// by its name, vtctl by its path), with why.
struct FailedItem {
  std::string name;
  std::string reason;
};
// How many of them the text below names; the history holds every one.
constexpr size_t kNamedFailedItems = 3;
// The title of a file erase whose items partly failed: "Partly completed!"
// when it erased some of them, "Operation failed!" when none.
const char* FailedItemsTitle(int erased);
// What such a run says in place of its code's text (the result dialog and
// vtctl): how many of its items it erased, then those it did not, each with
// its own reason after a dash, which keeps a reason's own brackets apart
// ("7 of 9 items were erased. 2 were not: mnt \u2014 a mount point; data
// \u2014 it holds a mount point (/data/card)."), the first kNamedFailedItems
// of them and how many more.
std::string FailedItemsText(int erased, int total, const std::vector<FailedItem>& failed);
