// camera/ may use simulation/ and platform/, in every spelling.
#include "simulation/frame.h"
#include <platform/core/geometry.h>
#include "../simulation/ParameterTable.h"
