#include "module/GlimvexControler.h"

#include "platform/image.h"
#include "platform/resources.h"

namespace {

// The three sprites, in load order, with the slot `textureType` selects.
struct Sprite {
  const char* name;
  int32_t slot;
};
constexpr Sprite kSprites[] = {{"c0", 0}, {"circle", 1}, {"square", 2}};

// Publishes a frame as the current one; the previous frame is released by the
// assignment, after the new one exists.
void publish(std::unique_ptr<CameraFrame> frame) {
  srcData = frame ? frame->bitmapData() : nullptr;
  camImg = std::move(frame);
}

}  // namespace

std::unique_ptr<GlimvexControler> GlimvexControler::init(const glimvex::CameraOptions& camera,
                                                         glimvex::RunLoop* loop, std::string* why,
                                                         glimvex::CameraOpening* opened) {
  std::unique_ptr<GlimvexVideoInput> source;
  if (opened) {
    if (opened->succeeded()) source = GlimvexVideoInput::adopt(opened->take(), camera);
    if (!source && why) *why = opened->error();
  } else {
    source = GlimvexVideoInput::init(camera, why);
  }
  if (!source) return nullptr;
  return std::unique_ptr<GlimvexControler>(new GlimvexControler(std::move(source), camera, loop));
}

std::unique_ptr<GlimvexVideoInput> GlimvexControler::openCamera() {
  // In the background: a start never waits for a camera. A paced source
  // follows the main thread's clock, and a paced run may wait.
  if (options_.pacedClock) return GlimvexVideoInput::init(options_, &cameraError_);
  return GlimvexVideoInput::openInBackground(options_);
}

uint64_t GlimvexControler::cameraFrames() const { return earlierFrames_ + (cam ? cam->picturesTaken() : 0); }

void GlimvexControler::setCameraCropAspect(int width, int height) {
  options_.cropWidth = width;
  options_.cropHeight = height;
  if (!cam) return;  // the next opening crops (or not)
  if (cam->grabber() && cam->grabber()->crops()) {
    cam->setCropAspect(width, height);
  } else if (width > 0 && height > 0) {
    cam->reopenInBackground(options_);
  }
}

GlimvexControler::~GlimvexControler() {
  stop();
  // Nobody may lock on a manager that is gone.
  if (tm && textures == tm.get()) textures = nullptr;
}

void GlimvexControler::awakeFromNib(GlimvexOpenGLView* glView) {
  w = std::make_unique<BugWorld>();
  glView->setScene(w.get());
  tm = GlimvexNiceTextures::initwithView(glView);
  for (const Sprite& s : kSprites) {
    // The module's own resource folder; a missing file hands over no image,
    // and the texture manager leaves that slot without a texture.
    const std::string path = glimvex::pathForResource(s.name, "png");
    std::shared_ptr<glimvex::Image> image = path.empty() ? nullptr : glimvex::Image::initWithContentsOfFile(path);
    tm->useImageAsTexture(std::move(image), s.slot);
  }
  textures = tm.get();
}

void GlimvexControler::start() {
  // A camera that cannot be opened again is not reported: every refresh then
  // publishes no frame until the next stop.
  if (!cam) cam = openCamera();
  refreshCam();
  glimvex::RunLoop& loop = loop_ ? *loop_ : glimvex::mainRunLoop();
  camTimer = glimvex::Timer::scheduledTimer(loop, kRefreshInterval, true, [this] { refreshCam(); });
  // One more frame, published without the lock: every reader runs on this
  // thread and cannot interleave with it.
  publish(cam ? cam->getImage() : nullptr);
}

bool GlimvexControler::cameraLost() const { return isRefreshing() && (!cam || cam->needsReopen()); }

void GlimvexControler::reopenCamera() {
  if (!cameraLost()) return;
  if (cam)
    cam->reopenInBackground(options_);
  else
    cam = openCamera();
}

bool GlimvexControler::cameraCameBack() { return cam && cam->takeCameBack(); }

void GlimvexControler::refreshCam() {
  FrameLock lock;
  camImg.reset();
  srcData = nullptr;
  publish(cam ? cam->getImage() : nullptr);
}

void GlimvexControler::stop() {
  if (camTimer) {
    camTimer->invalidate();
    camTimer.reset();
  }
  // The current frame stays published: it owns its pixels and outlives the camera.
  if (cam) {
    earlierFrames_ += cam->picturesTaken();
    cam->stop();
    cam.reset();
  }
}

bool GlimvexControler::cameraOK() const { return cam && cam->cameraOK(); }
