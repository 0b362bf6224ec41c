#include "module/GlimvexControler.h"

#include "camera/frame_source_shelf.h"
#include "module/choices.h"
#include "platform/media/image.h"
#include "platform/core/resources.h"

std::unique_ptr<GlimvexControler> GlimvexControler::init(const glimvex::CameraOptions& camera,
                                                         glimvex::RunLoop* loop, glimvex::ParameterTable& table,
                                                         std::string* why, glimvex::CameraOpening* opened) {
  std::shared_ptr<GlimvexVideoInput> source = glimvex::sharedFrameSource(camera);
  if (source) {
    if (why) why->clear();
  } else if (opened) {
    if (opened->succeeded()) source = GlimvexVideoInput::adopt(opened->take(), camera);
    if (!source && why) *why = opened->error();
  } else {
    source = GlimvexVideoInput::init(camera, why);
  }
  if (!source) return nullptr;
  glimvex::shelveFrameSource(source);
  return std::unique_ptr<GlimvexControler>(new GlimvexControler(std::move(source), camera, loop, table));
}

std::shared_ptr<GlimvexVideoInput> GlimvexControler::openCamera() {
  if (std::shared_ptr<GlimvexVideoInput> shared = glimvex::sharedFrameSource(options_)) return shared;
  // In the background: a start never waits for a camera. A paced source
  // follows the main thread's clock, and a paced run may wait.
  if (options_.pacedClock) return GlimvexVideoInput::init(options_, &cameraError_);
  std::shared_ptr<GlimvexVideoInput> opening = GlimvexVideoInput::openInBackground(options_);
  glimvex::shelveFrameSource(opening);
  return opening;
}

void GlimvexControler::releaseCamera() {
  if (!cam) return;
  earlierFrames_ += cam->picturesTaken();
  if (cam.use_count() == 1) cam->stop();
  cam.reset();
}

uint64_t GlimvexControler::cameraFrames() const { return earlierFrames_ + (cam ? cam->picturesTaken() : 0); }

void GlimvexControler::setCameraMirror(bool mirror) {
  options_.mirror = mirror;
  if (cam && cam->grabber()) cam->grabber()->setMirror(mirror);
}

void GlimvexControler::setCameraCropAspect(int width, int height) {
  options_.cropWidth = width;
  options_.cropHeight = height;
  if (!cam) return;  // the next opening crops (or not)
  if (cam.use_count() > 1) {
    const glimvex::CameraOptions& shown = cam->options();
    const bool whole = width <= 0 || height <= 0, wasWhole = shown.cropWidth <= 0 || shown.cropHeight <= 0;
    if (whole && wasWhole) return;
    if (!whole && !wasWhole && int64_t{width} * shown.cropHeight == int64_t{shown.cropWidth} * height) return;
    // The others keep their picture: this view's own shape from a source of its own.
    releaseCamera();
    cam = openCamera();
    return;
  }
  if (cam->grabber() && cam->grabber()->crops()) {
    cam->setCropAspect(width, height);
  } else if (width > 0 && height > 0) {
    cam->reopenInBackground(options_);
  }
}

GlimvexControler::~GlimvexControler() {
  stop();
  // Nobody may lock on a manager that is gone.
  if (tm && table_.textures == tm.get()) table_.textures = nullptr;
}

void GlimvexControler::publish(std::unique_ptr<CameraFrame> frame) {
  if (w) w->publishFrame(std::move(frame));
}

void GlimvexControler::awakeFromNib(GlimvexOpenGLView* glView) {
  w = std::make_unique<BugWorld>(table_);
  glView->setScene(w.get());
  tm = GlimvexNiceTextures::initwithView(glView);
  // Slot i holds sprite i, the one `textureType` i selects.
  for (int32_t slot = 0; slot < glimvex::kSpriteCount; ++slot) {
    // The module's own resource folder; a missing file hands over no image,
    // and the texture manager leaves that slot without a texture.
    const std::string path = glimvex::pathForResource(glimvex::kSprites[slot].resource, "png");
    std::shared_ptr<glimvex::Image> image = path.empty() ? nullptr : glimvex::Image::initWithContentsOfFile(path);
    tm->useImageAsTexture(std::move(image), slot);
  }
  table_.textures = tm.get();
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
  glimvex::FrameLock lock(table_);
  if (w) w->releaseFrame();
  publish(cam ? cam->getImage() : nullptr);
}

void GlimvexControler::stop() {
  if (camTimer) {
    camTimer->invalidate();
    camTimer.reset();
  }
  // The current frame stays published: it owns its pixels and outlives the camera.
  releaseCamera();
}

bool GlimvexControler::cameraOK() const { return cam && cam->cameraOK(); }
