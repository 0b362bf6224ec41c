/*
 * Defines the process-wide values with their starting values and restores them on request.
 * resetGlobals repeats each value by hand, so a change to an initialiser here must be made there
 * too.
 */
#include "simulation/globals.h"

int32_t NUM_BUG_NOW = 40000;
float BUG_SIZE = 0.75f;
float SEARCHRANGE = 40.0f;
float HAPPINESS_THRESHOLD = 1900.0f;
float pixels_per_pikimin = 0.0f;

glimvex::Size winSize{0, 0};
float xratio = -1.0f;
float yratio = -1.0f;

int32_t textureType = 0;
int32_t first = 1;
int32_t initialDelay = 15;
int32_t dispListExists = 0;
uint32_t listID = 0;

std::unique_ptr<FrameImage> camImg;
unsigned char* srcData = nullptr;

MonitorObject* textures = nullptr;

int32_t firstT = 1;
std::unique_ptr<UserData> mySGVideoSettings;

namespace glimvex {
void resetGlobals() {
  NUM_BUG_NOW = 40000;
  BUG_SIZE = 0.75f;
  SEARCHRANGE = 40.0f;
  HAPPINESS_THRESHOLD = 1900.0f;
  pixels_per_pikimin = 0.0f;
  winSize = glimvex::Size{0, 0};
  xratio = -1.0f;
  yratio = -1.0f;
  textureType = 0;
  first = 1;
  initialDelay = 15;
  dispListExists = 0;
  listID = 0;
  // Cleared before camImg frees the pixels, so that it is not left dangling.
  srcData = nullptr;
  camImg.reset();
  textures = nullptr;
  firstT = 1;
  mySGVideoSettings.reset();
}
}  // namespace glimvex
