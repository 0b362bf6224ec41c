// The swarm reaching for the settings sheet.
#include "platform/gtk/sheet.h"
