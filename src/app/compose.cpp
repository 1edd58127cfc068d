#include "app/compose.h"

void ComposeOneliner() {}
