// host/ may not use render/, even beside its own files.
#include "../render/BatchRenderer.h"
