/*
 * Ties the screen saver view to its camera, swarm, settings and configure sheet. The constructor
 * tries the camera first, then loads the sheet and the settings, and only then builds either the
 * OpenGL view with its world or the "no camera" view. `cont` and `view` therefore exist together
 * or not at all, and the methods below test one of them before using the swarm or the camera.
 * Choices reach the swarm through the shared parameter table, from the stored defaults, from this
 * run's config or from the sheet's OK button. Starting and stopping the animation also starts and
 * stops the controller.
 */
#include "module/GlimvexView.h"

#include "module/background_camera.h"
#include "module/module_camera.h"

#include <GL/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "camera/camera_opening.h"
#include "module/GlimvexControler.h"
#include "module/GlimvexLinkField.h"
#include "module/identity.h"
#include "module/noCamView.h"
#include "platform/gtk/beep.h"
#include "platform/core/defaults.h"
#include "platform/core/log.h"
#include "platform/media/pixbuf_util.h"
#include "platform/core/resources.h"
#include "render/GlimvexOpenGLView.h"
#include "simulation/BugWorld.h"
#include "simulation/ParameterTable.h"
#include "simulation/dump.h"

namespace {

using glimvex::kSpriteCount;

// The sprites are light shapes meant to be tinted; on a light theme they would
// vanish, so the sheet shows each on a small dark tile.
GdkPixbuf* spriteTile(const std::string& path, int size) {
  // Checked and decoded like the swarm's own copy, then scaled to the tile.
  glimvex::pixbuf::PixbufPtr full = glimvex::pixbuf::loadPicture(path, glimvex::pixbuf::kSpritePictureLimit, nullptr);
  // No picture, no tile: the caller leaves that row without an image.
  if (!full) return nullptr;
  const int fw = gdk_pixbuf_get_width(full.get()), fh = gdk_pixbuf_get_height(full.get());
  // Fits the picture into the tile with 4 pixels free on each side. For size 40, a 128x64 picture
  // has fit = min(32/128, 32/64) = 0.25 and becomes 32x16, placed at x = 4, y = 12.
  const double fit = std::min(double(size - 8) / fw, double(size - 8) / fh);
  // Rounds to the nearest pixel, and at least 1: a very thin picture would otherwise scale to a
  // side of 0, which GdkPixbuf cannot make.
  const int sw = std::max(1, static_cast<int>(0.5 + fw * fit)), sh = std::max(1, static_cast<int>(0.5 + fh * fit));
  GdkPixbuf* sprite = gdk_pixbuf_scale_simple(full.get(), sw, sh, GDK_INTERP_BILINEAR);
  if (!sprite) return nullptr;
  GdkPixbuf* tile = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  // The colour is RGBA, so the ff at the end makes the tile opaque.
  gdk_pixbuf_fill(tile, 0x1e2230ff);
  const int w = gdk_pixbuf_get_width(sprite), h = gdk_pixbuf_get_height(sprite);
  const int x = (size - w) / 2, y = (size - h) / 2;
  // The sprite is already scaled, so the factors are 1; the second x, y shifts its origin to the
  // same place as the target rectangle.
  gdk_pixbuf_composite(sprite, tile, x, y, w, h, x, y, 1, 1, GDK_INTERP_BILINEAR, 255);
  g_object_unref(sprite);
  // The caller owns the tile and must unref it.
  return tile;
}

// A slot the texture table can hold a sprite in; anything else means slot 0.
int32_t spriteSlot(int32_t type) { return type >= 0 && type < kSpriteCount ? type : 0; }

// What the module's defaults hold: nothing, or a level and a sprite as stored.
struct StoredSettings {
  // Its presence decides whether anything counts as stored: without it readStoredSettings leaves
  // level and sprite at their defaults, even if a sprite is in the file.
  std::optional<std::string> config;  // "config" as written in the file
  int32_t level = glimvex::kDefaultDetailLevel;
  int32_t textureType = glimvex::kDefaultSprite;  // not yet checked
};

StoredSettings readStoredSettings() {
  auto defaults = glimvex::SettingsStore::defaultsForModuleWithName(glimvex::kModuleIdentifier);
  StoredSettings s;
  // Read as text first, because the integer alone could not tell a missing level from a stored
  // one, nor show loadSettings what was really written.
  s.config = defaults->stringForKey(glimvex::kConfigKey);
  if (s.config) {
    s.level = defaults->integerForKey(glimvex::kConfigKey);
    s.textureType = defaults->integerForKey(glimvex::kTextureTypeKey);
  }
  return s;
}

}  // namespace

namespace glimvex {

// A level outside the table gives 0 bugs instead of reading past the presets.
int bugsAtDetailLevel(int level) { return level >= 0 && level < kDetailLevels ? kDetailPresets[level].bugs : 0; }

const char* bugDrawingName(BugDrawing drawing) {
  switch (drawing) {
    case BugDrawing::PerBug:
      return "per-bug";
    case BugDrawing::Batched:
      return "batched";
    case BugDrawing::Software:
      return "software";
    case BugDrawing::Auto:
      return "auto";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

std::optional<BugDrawing> bugDrawingFromName(std::string_view name) {
  // Compares with bugDrawingName itself, so both directions share one set of names. The match is
  // exact: "Batched" with a capital is not found.
  for (BugDrawing d : {BugDrawing::PerBug, BugDrawing::Batched, BugDrawing::Software, BugDrawing::Auto})
    if (name == bugDrawingName(d)) return d;
  return std::nullopt;
}

}  // namespace glimvex

std::unique_ptr<GlimvexView> GlimvexView::initWithFrame(glimvex::Rect frame, const glimvex::ModuleConfig& config) {
  return std::make_unique<GlimvexView>(frame, config);
}

bool GlimvexView::cameraUsable(const glimvex::ModuleCamera& camera, std::string* why) {
  // Really opens the camera, directly and not through the frame sources that views share, and
  // stops it again at once.
  std::unique_ptr<GlimvexVideoInput> probe = GlimvexVideoInput::init(glimvex::cameraOptions(camera), why);
  if (!probe) return false;
  probe->stop();
  return true;
}

GlimvexView::GlimvexView(glimvex::Rect frame, const glimvex::ModuleConfig& config)
    : ScreenSaverView(frame, config.preview), table_(std::make_unique<glimvex::ParameterTable>()), config_(config) {
  glimvex::GLSurface* surface = config_.surface;
  if (surface) setDrawingSurface(surface);
  // The order from here on matters: seed, camera, presets, sheet, settings, then the world.
  glimvex::logInfo("initing GlimvexView...");
  // Before anything is made: the bugs draw from it as they are created.
  if (config_.seed) table_->random.reseed(*config_.seed);
  noCam.reset();
  view.reset();
  // With a camera opened by the host, init takes that one or fails; with a null opening it opens
  // the camera itself, unless another view already has it open.
  cont = GlimvexControler::init(glimvex::cameraOptions(config_.camera), config_.runLoop, *table_, &cameraError_,
                                config_.openedCamera ? config_.openedCamera->opening() : nullptr);
  if (!cont) {
    glimvex::CameraOpening* opening = config_.openedCamera ? config_.openedCamera->opening() : nullptr;
    // Ask whichever opening failed: the host's, or the one init just tried. The latter is kept as
    // the last result of GstCapture, so it is read before anything else can open a camera.
    cameraBusy_ = opening ? opening->busy() : glimvex::GstCapture::lastOpenWasBusy();
  }
  config_.openedCamera.reset();  // taken, or the host's to keep watching
  // loadSettings applies a preset through this object, so it has to exist by then.
  presets = std::make_unique<BugPreset>(*table_);
  // Before loadSettings, which also sets the sheet's slider and sprite row.
  if (!configSheet) loadConfigureSheet();
  // Before the world exists, so that its bugs are made under the chosen preset.
  loadSettings();

  const glimvex::Rect whole = glimvex::makeRect(0, 0, frame.size.width, frame.size.height);
  if (cont) {
    cameraOK_ = true;
    view = GlimvexOpenGLView::initWithFrame(whole, surface, *table_);
    switch (config_.renderer) {
      case glimvex::BugDrawing::PerBug:
        view->setRenderer(glimvex::Renderer::PerBug);
        break;
      case glimvex::BugDrawing::Batched:
        view->setRenderer(glimvex::Renderer::Batched);
        break;
      case glimvex::BugDrawing::Software:
        view->setRenderer(glimvex::Renderer::Software);
        break;
      case glimvex::BugDrawing::Auto:
        view->setRenderer(glimvex::Renderer::Auto);
        break;
    }
    // Makes the world and loads the sprites, now that the table holds the chosen preset.
    cont->awakeFromNib(view.get());
    addSubview(view.get());
    // The host's frame interval applies only here; the view without a camera keeps its own.
    setAnimationTimeInterval(config_.frameInterval.value_or(kCameraInterval));
  } else {
    cameraOK_ = false;
    glimvex::logInfo("No Camera! we init noCamView");
    noCam = noCamView::initWithFrame(whole, surface);
    addSubview(noCam.get());
    setAnimationTimeInterval(kNoCameraInterval);
  }
}

GlimvexView::~GlimvexView() = default;

void GlimvexView::loadConfigureSheet() {
  // Without a display there is nowhere to show the sheet (a headless run):
  // not loading it is no failure, so "Failed to load configure sheet." keeps
  // meaning that the interface file is missing or broken.
  if (!glimvex::ensureGtk()) {
    glimvex::logInfo("Configure sheet: not loaded, there is no display to show it on");
    return;
  }
  // The sheet's file names the link field type, so it must be registered before the file is
  // parsed.
  glimvex::registerLinkField();
  std::string why;
  // Connects the file's "okClick" handler to this view. The lambda holds a bare `this`, so the
  // sheet must not deliver clicks after the view is gone.
  auto loaded = glimvex::InterfaceFile::loadNamed(
      "GlimvexConfigSheet", {{"okClick", [this](GObject* sender) { okClick(sender); }}}, &why);
  GtkWindow* window = loaded ? loaded->window("configSheet") : nullptr;
  if (!window) {
    glimvex::logLine("Failed to load configure sheet.");
    glimvex::logLine("Configure sheet: %s", loaded ? "the interface file has no window \"configSheet\"" : why.c_str());
    glimvex::beep();
    return;
  }
  // Kept only once the window is known to be there. configSheet is a bare pointer into it, so the
  // interface file must stay loaded while the sheet is used.
  sheet_ = std::move(loaded);
  configSheet = window;
  glimvex::endSheetOnClose(configSheet);
  GtkWidget* slider = sheet_->widget("detailSlider");
  // A widget that is missing or not a range gives a Slider over null.
  detailSlider = glimvex::Slider(slider && GTK_IS_RANGE(slider) ? GTK_RANGE(slider) : nullptr);
  textureMatrix = glimvex::RadioGroup(sheet_->widget("textureMatrix"));
  for (int row = 0; row < kSpriteCount; ++row) {
    const std::string path = glimvex::pathForResource(glimvex::kSprites[row].resource, "png");
    // A missing picture costs only that row its image.
    if (path.empty()) continue;
    if (GdkPixbuf* tile = spriteTile(path, 40)) {
      textureMatrix.setImageAtRow(row, tile);
      g_object_unref(tile);
    }
  }
}

void GlimvexView::loadSettings() {
  // Values given for this run win over the stored ones, and are used without being written back.
  const StoredSettings stored = readStoredSettings();
  int32_t& textureType = table_->textureType;
  if (stored.config) {
    const int32_t level = stored.level;
    // Turning the number back into text shows whether the stored text was that number: "2x" never
    // compares equal, whatever was read from it.
    if (std::to_string(level) != *stored.config)
      glimvex::logLine("Stored detail level \"%s\" is not a whole number; reading it as %d", stored.config->c_str(),
                       level);
    const int32_t stype = stored.textureType;
    // A stored 7 becomes 0 here, and the comparison below then reports it.
    textureType = spriteSlot(stype);
    if (textureType != stype) glimvex::logLine("Stored textureType %d is not a sprite (0..2); using 0", stype);
    applyChoices(config_.detail.value_or(level), config_.sprite ? spriteSlot(*config_.sprite) : textureType);
  } else {
    // This run's level, when given, stands in for the missing stored one.
    if (!config_.detail) glimvex::logInfo("No settings found. Using preset config:2");
    const int32_t level = config_.detail.value_or(glimvex::kDefaultDetailLevel);
    presets->applyPreset(level);
    detailSlider.setIntValue(level);
    if (config_.sprite) textureType = spriteSlot(*config_.sprite);
    textureMatrix.selectCellAtRow(config_.sprite ? textureType : 0, 0);
  }
}

glimvex::Choices GlimvexView::storedChoices() {
  // Reads the defaults afresh, so it gives what was last saved, not what this run's config or an
  // unsaved change in the sheet says.
  const StoredSettings stored = readStoredSettings();
  return {stored.level, spriteSlot(stored.textureType)};
}

glimvex::Choices GlimvexView::shownChoices() const {
  return {detailSlider.intValue(), textureMatrix.selectedRow()};
}

void GlimvexView::applyChoices(int32_t level, int32_t sprite) {
  // Changes the table and the sheet together, so that the sheet opens showing what is in use.
  // Saving is left to pressedOkStuff.
  table_->textureType = sprite;
  presets->applyPreset(level);
  detailSlider.setIntValue(level);
  textureMatrix.selectCellAtRow(table_->textureType, 0);
}

glimvex::GstCapture* GlimvexView::capture() const {
  // Null without a controller, and also while stopped, since stopping releases the frame source.
  // The callers must expect it.
  GlimvexVideoInput* input = cont ? cont->frameSource() : nullptr;
  return input ? input->grabber() : nullptr;
}

bool GlimvexView::cameraFailed(std::string* why) const {
  glimvex::GstCapture* c = capture();
  if (!c) return false;
  // A definite failure comes first, as it carries the camera's own error text.
  if (c->failed()) {
    if (why) *why = c->lastError();
    return true;
  }
  // A live source that sends nothing any more has stopped as surely as a
  // file that ends; it may recover, but a run that counts on it cannot wait.
  if (c->isLive() && cont->frameSource()->lastStatus() == glimvex::kGrabStalled) {
    if (why) {
      char text[96];
      std::snprintf(text, sizeof text, "no new picture for %g s", config_.camera.stallSeconds);
      *why = text;
    }
    return true;
  }
  return false;
}

bool GlimvexView::cameraIsLive() const {
  glimvex::GstCapture* c = capture();
  return c && c->isLive();
}

std::optional<std::string> GlimvexView::cameraDevicePath() const {
  // No path while there is no capture, for instance after stopAnimation.
  if (glimvex::GstCapture* c = capture()) return c->devicePath();
  return std::nullopt;
}

// Without a controller the reason is the one the constructor stored; otherwise the controller
// knows about later openings too.
const std::string& GlimvexView::cameraError() const { return cont ? cont->cameraError() : cameraError_; }

uint64_t GlimvexView::cameraFrameCount() const { return cont ? cont->cameraFrames() : 0; }

void GlimvexView::reopenCameraIfLost() {
  // The controller makes the check: it does nothing unless it is refreshing and its camera is
  // lost.
  if (cont) cont->reopenCamera();
}

// Asking uses up the answer: a second call gives false until the camera comes back again.
bool GlimvexView::cameraCameBack() { return cont && cont->cameraCameBack(); }

GlimvexView::CameraTrouble GlimvexView::cameraTrouble() const {
  // No controller means the opening in the constructor failed, and cameraBusy_ was settled there.
  if (!cont) return cameraBusy_ ? CameraTrouble::Busy : CameraTrouble::Missing;
  GlimvexVideoInput* input = cont->frameSource();
  // A controller without a frame source, as after a stop, is not reported as trouble.
  if (!input) return CameraTrouble::Working;
  const int32_t status = input->lastStatus();
  // The same status covers two cases: a camera that could not be opened because it is in use, and
  // one that is gone.
  if (status == glimvex::kGrabDeviceError) return input->openBusy() ? CameraTrouble::Busy : CameraTrouble::Unplugged;
  glimvex::GstCapture* c = capture();
  if (status == glimvex::kGrabStalled && c && c->isLive()) return CameraTrouble::Stalled;
  return CameraTrouble::Working;
}

bool GlimvexView::dumpSwarm(glimvex::OutputFile& out, std::string* why) const {
  // The world belongs to the controller, so without a camera there is no swarm either.
  BugWorld* world = cont ? cont->world() : nullptr;
  if (!world) {
    if (why) *why = "no swarm to dump: the camera could not be opened";
    return false;
  }
  return glimvex::dumpSwarmToFile(*world, out, why);
}

void GlimvexView::setCameraCropAspect(int width, int height) {
  // Kept in this view's config too, even when there is no controller to pass it to.
  config_.camera.cropWidth = width;
  config_.camera.cropHeight = height;
  if (cont) cont->setCameraCropAspect(width, height);
}

void GlimvexView::setCameraMirror(bool mirror) {
  config_.camera.mirror = mirror;
  if (cont) cont->setCameraMirror(mirror);
}

void GlimvexView::bindSelectedTexture() const {
  GlimvexNiceTextures* manager = GlimvexNiceTextures::published(*table_);
  // The table's `textures` is set by awakeFromNib and withdrawn by the controller's destructor;
  // without it there is nothing to bind.
  if (!manager || !manager->multiTexNames) return;
  // The texture names live in the OpenGL view's context.
  glimvex::GLSurface* context = view ? view->openGLContext() : nullptr;
  if (!context || !context->makeCurrentContext()) return;
  // spriteSlot keeps the index within the sprites even if the table holds some other number.
  glBindTexture(GL_TEXTURE_2D, manager->multiTexNames->at(static_cast<size_t>(spriteSlot(table_->textureType))));
}

void GlimvexView::startAnimation() {
  if (view) {
    // The chosen sprite is bound before the controller fetches its first frame. Testing `view` is
    // enough for `cont` as well.
    bindSelectedTexture();
    cont->start();
  }
  ScreenSaverView::startAnimation();
}

void GlimvexView::stopAnimation() {
  // The reverse of the start: the animation stops first, then the camera is let go.
  ScreenSaverView::stopAnimation();
  if (view) {
    table_->first = 1;  // every start begins with a fresh GL set-up
    cont->stop();
  }
}

// Only asks for a redraw; new camera pictures come from the controller's own timer.
void GlimvexView::animateOneFrame() { setNeedsDisplay(true); }

void GlimvexView::okClick(GObject*) {
  // The sheet is closed first, but its widgets live on, so pressedOkStuff can still read them.
  glimvex::endSheet(configSheet);
  pressedOkStuff();
}

void GlimvexView::pressedOkStuff() {
  const int32_t level = detailSlider.intValue();
  glimvex::ParameterTable& t = *table_;
  // Checked before it is stored, so the defaults get a valid slot even when the selected row is
  // not one.
  t.textureType = spriteSlot(textureMatrix.selectedRow());
  t.first = 1;  // the bug quad is rebuilt for the new bug size before the next frame
  // After the table's sprite is set; the running world draws from the same table, so it need not
  // be rebuilt.
  presets->applyPreset(level);
  auto defaults = glimvex::SettingsStore::defaultsForModuleWithName(glimvex::kModuleIdentifier);
  // Writing the level is what makes the settings count as stored at the next start, the sprite
  // included.
  defaults->setInteger(level, glimvex::kConfigKey);
  defaults->setInteger(t.textureType, glimvex::kTextureTypeKey);
  defaults->synchronize();
  // Without a camera there is no texture to change; the saved choice serves the next view.
  if (view) bindSelectedTexture();
}
