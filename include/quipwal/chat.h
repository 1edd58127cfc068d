// The sysop's chat, which Alt-C starts inside whichever key wait is running;
// when it ends, the caller's screen is drawn again (screen_redraw.h) and the
// wait goes on.
#pragma once

using HotKeyHandler = void (*)();
// The chat Alt-C runs (the kit's start registers DoorChat).
void SetChatHandler(HotKeyHandler chat);
// The kit's chat: every key echoed on both screens, light blue for the
// sysop and light red for the caller, words wrapped near the margin; Escape
// or a second Alt-C ends it.
void DoorChat();
