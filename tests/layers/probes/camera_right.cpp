// camera/ may use simulation/ and platform/, in every spelling.
#include "simulation/frame.h"
#include <platform/geometry.h>
#include "../simulation/ParameterTable.h"
