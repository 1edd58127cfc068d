// The door kit: everything a BBS door built on it includes.
//
// A door hands the kit its program (door.h: DoorMain) and, once the kit has
// read the drop file and opened the caller's line, draws its screens with
// the output (output.h), reads keys and lines (keys.h, line_editor.h) and
// ends with DoorExit. Meanwhile the kit mirrors every screen on the sysop's
// console and a watcher, keeps the status line (status_line.h), enforces the
// time and inactivity limits and runs the sysop's chat (chat.h).
#pragma once

#include "quipwal/chat.h"
#include "quipwal/door.h"
#include "quipwal/keys.h"
#include "quipwal/line_editor.h"
#include "quipwal/output.h"
#include "quipwal/screen_redraw.h"
#include "quipwal/status_line.h"
