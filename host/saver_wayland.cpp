// --saver on Wayland: a layer surface in the overlay layer on every output,
// with the keyboard exclusively ours, following the outputs as they come and
// go. The saver itself (views, camera, the end on input) is host/saver.cpp's.
//
// The layer shell is what sway, Hyprland, KDE Plasma, labwc, river and the
// other wlroots compositors offer for this; GNOME Shell offers none, and there
// the full-screen window (--fullscreen) is the way.
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "host/frontends.h"
#include "host/saver.h"
#include "platform/core/log.h"
#include "platform/wayland/wayland_layer.h"
#include "platform/core/i18n.h"

namespace glimvex::host {
namespace {

struct Cover {
  std::unique_ptr<WaylandLayerSurface> layer;
  int screen = -1;  // the core's id once the surface has its size
};

class WaylandSaver {
 public:
  explicit WaylandSaver(const Options& options) : options_(options) {}

  ~WaylandSaver() {
    // The views go before their surfaces, and the surfaces before the connection.
    if (display_) display_->setOutputHandlers({}, {});
    core_.reset();
    covers_.clear();
    display_.reset();
  }

  int run(std::string* failure) {
    std::string why;
    display_ = WaylandDisplay::connect(&why);
    if (!display_) {
      if (failure) {
        *failure = "Wayland: " + why;
        return -1;
      }
      glimvex::tellError(_("Wayland: %s"), why.c_str());
      return 1;
    }
    if (!display_->layerShell()) {
      // Final, also where Xwayland runs beside: windows there cover nothing
      // of the Wayland desktop above them, nor see its input.
      glimvex::tellError(_("Wayland: the compositor offers no layer shell (zwlr_layer_shell_v1), which --saver "
                           "needs to cover the screens; where there is none (GNOME Shell), glimvex --fullscreen is "
                           "the way"));
      display_.reset();
      return 1;
    }
    core_ = std::make_unique<SaverCore>(options_);
    WaylandInput input;
    input.key = [this](uint32_t) { core_->keyPressed(); };
    input.button = [this] { core_->buttonPressed(); };
    // Surface coordinates: the pointer stays over one output unless it moves.
    input.pointerMotion = [this](wl_surface*, double x, double y) { core_->pointerAt(x, y); };
    input.hidePointer = true;
    display_->setInput(std::move(input));
    display_->setOutputHandlers([this](const WaylandOutput& o) { cover(o); },
                                [this](uint32_t name) { uncover(name); });
    for (const WaylandOutput& o : display_->outputs()) cover(o);
    if (covers_.empty()) logInfo("Wayland: no output yet; the saver covers each one as it comes");
    display_->attachToMainLoop([this] { core_->fail("lost the connection to the Wayland compositor"); });
    // GTK, with a connection of its own, may notice first and end the process.
    setLostWaylandDisplayHook([this] { core_->fail("lost the connection to the Wayland compositor"); });
    const int status = core_->run();
    setLostWaylandDisplayHook({});
    return status;
  }

 private:
  void cover(const WaylandOutput& output) {
    if (core_->ended()) return;
    const uint32_t name = output.name;
    WaylandLayerSurface::Handlers handlers;
    handlers.configured = [this, name](int width, int height) { onConfigured(name, width, height); };
    handlers.closed = [this, name] { uncover(name); };
    std::string why;
    auto layer = WaylandLayerSurface::create(*display_, output.output, "glimvex", std::move(handlers), &why);
    if (!layer) {
      core_->fail("Wayland: " + why);
      return;
    }
    covers_[name].layer = std::move(layer);
  }

  void onConfigured(uint32_t name, int width, int height) {
    auto it = covers_.find(name);
    if (it == covers_.end() || core_->ended()) return;
    Cover& c = it->second;
    if (c.screen < 0) {
      c.screen = core_->addScreen(*c.layer->surface(), "output " + std::to_string(name));
    } else {
      core_->resizeScreen(c.screen, width, height);
    }
  }

  // The output went away (or the compositor closed our surface on it).
  void uncover(uint32_t name) {
    auto it = covers_.find(name);
    if (it == covers_.end()) return;
    if (it->second.screen >= 0) core_->removeScreen(it->second.screen);
    covers_.erase(it);
  }

  const Options& options_;
  std::unique_ptr<WaylandDisplay> display_;
  std::unique_ptr<SaverCore> core_;
  std::map<uint32_t, Cover> covers_;
};

}  // namespace

int runWaylandSaver(const Options& options, std::string* failure) {
  WaylandSaver saver(options);
  return saver.run(failure);
}

}  // namespace glimvex::host
