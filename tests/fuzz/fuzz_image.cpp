// Picture decoding (sprites, the no-camera picture, camera stills' size
// check). libFuzzer's -malloc_limit_mb catches a picture that costs more
// than its declared size allows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/media/image.h"
#include "platform/media/pixbuf_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace glimvex::pixbuf;
  std::string why;
  PixbufPtr p = loadPictureData(data, size, kSpritePictureLimit, &why);
  if (p && checkPictureSize(gdk_pixbuf_get_width(p.get()), gdk_pixbuf_get_height(p.get()), kSpritePictureLimit) != "")
    std::abort();
  if (!p && why.empty()) std::abort();
  // The file paths: the size check of camera stills, and the sprites' loader.
  static const std::string file = fuzzsupport::privateConfigHome() + "/picture";
  fuzzsupport::writeFile(file, data, size);
  int w = 0, h = 0;
  (void)declaredPictureSize(file, &w, &h, &why);
  auto image = glimvex::Image::initWithContentsOfFile(file);
  if (image && (image->representation()->pixelsWide() > 4096 || image->representation()->pixelsHigh() > 4096))
    std::abort();
  return 0;
}
