#include "erasure/runs/EraseResult.h"

int32_t EraseCancelledResult(int32_t mode) {
  switch (mode) {
    case ERASE_MODE_PARTITION:
      return ERASE_PARTITION_CANCELLED;
    case ERASE_MODE_FREESPACE:
      return ERASE_FREESPACE_CANCELLED;
    default:
      return ERASE_FILES_CANCELLED;
  }
}

bool EraseResultSucceeded(int32_t mode, int32_t code) {
  return code == ERASE_COMPLETED || (mode == ERASE_MODE_FREESPACE && code == ERASE_FREESPACE_NAMES_NOT_SCRUBBED);
}

const char* EraseResultTitle(int32_t code) { return code == ERASE_COMPLETED ? "Completed!" : "Operation failed!"; }

const char* EraseResultTitle(int32_t mode, int32_t code) {
  if (EraseResultSucceeded(mode, code)) return "Completed!";
  if (code == EraseCancelledResult(mode)) return "Cancelled";
  if (mode == ERASE_MODE_FREESPACE && code == ERASE_FREESPACE_SCRUB_SKIPPED_BUSY) return "Partly completed!";
  if (mode == ERASE_MODE_PARTITION && WipedNotFormatted(code)) return "Wiped, not formatted!";
  return "Operation failed!";
}

const char* EraseResultTitle(int32_t mode, int32_t code, bool recorded) {
  if (!recorded && EraseResultSucceeded(mode, code)) return "Completed, not recorded!";
  return EraseResultTitle(mode, code);
}

bool WipedNotFormatted(int32_t code) {
  return code == ERASE_PARTITION_FORMAT_REFUSED || code == ERASE_PARTITION_FORMAT_FAILED ||
         code == ERASE_PARTITION_FORMAT_REFUSED_IN_USE;
}

const char* HistoryResultText(int32_t code) {
  static_assert(ERASE_PARTITION_CANCELLED == ERASE_FREESPACE_CANCELLED, "one stored code for a stopped disk run");
  if (code == ERASE_ITEM_ERASED) return "Erased";
  if (code == ERASE_ITEM_CANCELLED || code == ERASE_PARTITION_CANCELLED) return "Cancelled";
  if (code == ERASE_ROW_WIPED_NOT_FORMATTED) return "Wiped, not formatted";
  if (code == ERASE_ROW_REFUSED) return "Refused";
  return "Failed";
}

std::string HistoryResultWithReason(const EraseItem& row) {
  const std::string result = HistoryResultText(row.result);
  return row.reason.empty() ? result : result + " \u2014 " + row.reason;
}

const char* EraseResultText(int32_t mode, int32_t code) {
  static const char* const kCancelled = "The operation was canceled by the user.";
  static const char* const kOpenFailed = "Open volume failed.";
  static const char* const kSomeFailed = "Maybe some sectors wipe failed.";
  static const char* const kAccessDenied =
      "The partition is occupied or the partition is read-only. Close other programs or remove the read-only "
      "attribute to try again.";
  if (code == ERASE_COMPLETED) {
    switch (mode) {
      case ERASE_MODE_PARTITION:
        // The run formats what it wiped (vtctl's --no-format aside, which says
        // so itself).
        return "You have successfully wiped the selected partition/device and formatted it as NTFS.";
      case ERASE_MODE_FREESPACE:
        return "You have successfully wiped free disk space of the selected partition/device.";
      default:
        return "The selected files/folders have been permanently erased. Please check the Erasure history to view "
               "details.";
    }
  }
  switch (mode) {
    case ERASE_MODE_FILES:
      // Items that could not be erased are listed in the history, each with
      // its reason (no sector of a disk is written here).
      if (code == ERASE_FILES_ITEMS_FAILED)
        return "Some of the selected files/folders could not be erased. Please check the Erasure history to view "
               "details.";
      return kCancelled;
    case ERASE_MODE_PARTITION:
      switch (code) {
        case ERASE_PARTITION_LOCK_FAILED:
          return "Lock volume failed.";
        case ERASE_PARTITION_OPEN_FAILED:
          return kOpenFailed;
        case ERASE_PARTITION_WRITE_FAILED:
          return kSomeFailed;
        case ERASE_PARTITION_ACCESS_DENIED:
          return kAccessDenied;
        case ERASE_PARTITION_DISK_CHANGED:
          return "The disk changed since it was chosen: another disk is in its place now. Nothing was written. Please "
                 "choose the partition again.";
        case ERASE_PARTITION_FORMAT_REFUSED:
          return "All passes completed and the partition now holds no file system. It was not formatted: the disk "
                 "changed since it was chosen. Check the disk, then format the partition.";
        case ERASE_PARTITION_FORMAT_FAILED:
          return "All passes completed and the partition now holds no file system, but formatting it as NTFS "
                 "failed. Please format the partition.";
        case ERASE_PARTITION_FORMAT_REFUSED_IN_USE:
          return "All passes completed and the partition now holds no file system. It was not formatted: the "
                 "partition was in use, so no format was tried. Close the programs that use it, then format the "
                 "partition.";
        case ERASE_PARTITION_CANCELLED:
          return "The operation was canceled by the user. The partition was partly overwritten and holds no file "
                 "system until it is formatted.";
        default:
          return kCancelled;
      }
    case ERASE_MODE_FREESPACE:
      switch (code) {
        case ERASE_FREESPACE_NONE_FOUND:
          return "No free space found. Maybe it is an unformatted or unknown partition. Format the partition and "
                 "restart the program to try again.";
        case ERASE_FREESPACE_OPEN_FAILED:
          return kOpenFailed;
        case ERASE_FREESPACE_WRITE_FAILED:
          return kSomeFailed;
        case ERASE_FREESPACE_ACCESS_DENIED:
          return kAccessDenied;
        case ERASE_FREESPACE_VOLUME_CHANGED:
          return "The partition changed since it was chosen: another one is in its place now. Nothing was written. "
                 "Please choose the partition again.";
        case ERASE_FREESPACE_SCRUB_SKIPPED_BUSY:
          return "The free disk space was wiped, but the traces of deleted files could not be scrubbed because the "
                 "partition is in use. Close the programs that use it and try again.";
        case ERASE_FREESPACE_NAMES_NOT_SCRUBBED:
          return "You have successfully wiped free disk space of the selected partition/device. The names of deleted "
                 "files were not scrubbed: this file system has no scrub of them.";
        default:
          return kCancelled;
      }
    default:
      return kCancelled;
  }
}

const char* FailedItemsTitle(int erased) {
  return erased > 0 ? "Partly completed!" : "Operation failed!";
}

std::string FailedItemsText(int erased, int total, const std::vector<FailedItem>& failed) {
  std::string text = std::to_string(erased) + " of " + std::to_string(total) + (total == 1 ? " item " : " items ") +
                     (erased == 1 || total == 1 ? "was" : "were") + " erased.";
  if (failed.empty()) return text;
  text += " " + std::to_string(failed.size()) + (failed.size() == 1 ? " was not: " : " were not: ");
  for (size_t i = 0; i < failed.size() && i < kNamedFailedItems; ++i)
    text += (i ? "; " : "") + failed[i].name + " \u2014 " + failed[i].reason;
  if (failed.size() > kNamedFailedItems)
    text += "; and " + std::to_string(failed.size() - kNamedFailedItems) + " more, named in the Erasure history";
  return text + ".";
}
