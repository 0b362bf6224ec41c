// host/ may not use simulation/.
#include "simulation/BugWorld.h"
