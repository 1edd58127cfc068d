// The caller's screen drawn again after a chat: the key wait calls
// RedrawCallerScreen when the sysop's chat has ended; the scopes are the
// public ScreenRedraw's (quipwal/screen_redraw.h). With no screen open
// nothing is drawn.
#pragma once

#include "quipwal/screen_redraw.h"

void RedrawCallerScreen();
// Whether a screen is open that RedrawCallerScreen would draw.
bool CallerScreenKnown();
