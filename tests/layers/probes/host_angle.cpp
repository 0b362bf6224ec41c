// host/ may not use camera/.
#include <camera/CameraOptions.h>
