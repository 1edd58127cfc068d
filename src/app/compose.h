// Composing a one-liner: the caller types it, sees a preview, confirms it,
// and the door writes the post script and ends. Returns only on "no".
#pragma once

void ComposeOneliner();
