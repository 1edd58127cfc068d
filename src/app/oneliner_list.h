// The one-liner list file: given CR LF line ends once at start, shown as a
// wall on every pass of the menu.
//
// Normalising (pure/line_ends.h) reads the list a block at a time, first to
// see whether it needs it at all: a list already normal is left untouched,
// and a long one that has not changed since it was last found so is not
// read again (app/list_check_record.h).
// Otherwise the new content goes to an atomic file beside the list
// (platform/atomic_write.h), which takes the list's permission bits and is
// renamed over it in one step. When that cannot be done (a full disk, a
// directory that takes no new file), the temporary is removed, the list
// stays exactly as it was, the sysop is told, and the door goes on: the
// wall's reader takes CR, LF and CR LF line ends alike.
//
// The wall shows a one-liner only when the list holds the lines 1 to 5 of
// its group (the BBS name is the last one shown), and only as many as fit on
// their rows; the rest of the list is not read. A one-liner taller than the
// whole wall is passed over. Older one-liners are shown a page at a time
// (app/wall_pages.h), each page read from where it starts. Values are shown
// as WallValue (app/oneliner_value.h) makes them.
//
// Only a regular file is a list: a FIFO, device or socket at its name counts
// as a list that cannot be opened, and is never waited on. While the list is
// read, an ending signal or the caller's hang-up ends the program as in a
// key wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/oneliner_value.h"
#include "platform/file_replace.h"
#include "pure/text.h"

// The separator line above and below the wall.
inline constexpr const char* kSeparator =
    "|07 ---------------------------------------------------------------------------";

// The list as the line-end check read it, when it was normal and short
// enough to keep: the first wall needs no second read of the file.
struct CheckedList {
  std::string bytes;
  FileVersion version;  // of the file those bytes were read from
};

std::optional<CheckedList> NormalizeLineEnds(std::string_view fileName);
// The wall's current page, then the closing separator; read from the list
// file, which may have changed since the last wall.
void ShowOneliners();
// The same, for the first wall: from the bytes the line-end check kept for
// the list file (its newest page).
void ShowOnelinersFrom(const CheckedList& checked);
// Whether the list holds more than one page, as the last wall found it.
bool WallHasPages();
// The page the next wall shows: the next older one (the newest after the
// last), or the newest.
void SelectOlderPage();
void SelectNewestPage();
// The character set the list declared on the wall's last pass (code page
// 437 before the first): the post speaks it too.
ListEncoding WallListEncoding();

// The wall's rows: the one-liners are drawn on rows 8 to 21, below the banner
// and the separator and above the closing separator and the prompt on row 23.
inline constexpr int kWallRows = 14;
inline constexpr int kWallColumns = 80;
