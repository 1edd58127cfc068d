// The one-liner list file: normalised to CR LF line ends once at start,
// shown as a wall on every pass of the menu.
//
// Normalising never loses the list: the new content is written completely
// to an atomic file beside it (platform/atomic_write.h), which takes the
// list's permission bits and is renamed over it in one step. Only where no
// temporary can be made beside the list (its directory refuses this user)
// does the door fall back to a temporary in the current directory (a free
// name from 0 to 999, created exclusively), renamed over the list, or where
// that is impossible the list erased and copied back from it; if that copy
// fails, the complete temporary file stays, the console names it, and the
// failure ends the program. Any other failure ends the program too, with
// the list as it was and no temporary left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "pure/text.h"

// The separator line above and below the wall.
inline constexpr const char* kSeparator =
    "|07 ---------------------------------------------------------------------------";

void NormalizeLineEnds(std::string_view fileName);
void ShowOneliners();
// 0 copied, 1 source cannot be opened, 2 target cannot be created.
std::uint8_t CopyFileBlocks(std::string_view sourceName, std::string_view targetName);
bool EraseFileQuiet(std::string_view fileName);

// A copy's outcome with the failure kept: result as CopyFileBlocks gives it,
// and for any failure the errno and the operation (err 0 when copied).
struct CopyOutcome {
  std::uint8_t result = 0;
  int err = 0;
  FileOp op = FileOp::Open;
};
CopyOutcome CopyFileBlocksChecked(const std::string& sourceName, const std::string& targetName);

// The replaceable steps of normalising, so tests can force the temporary
// name's draws and failures that cannot be provoked for real.
struct ListReplaceSteps {
  int (*drawNumber)(int below);                                       // 0 to below-1
  int (*renameOver)(const std::string& from, const std::string& to);  // 0 or errno
  CopyOutcome (*copyBack)(const std::string& from, const std::string& to);
  // The atomic file beside the list: 0 or the errno of its creation.
  int (*createBeside)(AtomicFile& file, const std::string& target, unsigned mode);
};
ListReplaceSteps DefaultListReplaceSteps();
ListReplaceSteps& ListReplaceStepsInUse();
