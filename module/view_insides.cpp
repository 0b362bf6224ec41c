/*
 * Lets code outside GlimvexView reach its members: each free function forwards to the ViewInsides
 * function that reads the member. The pointers and references handed out still belong to the view
 * and must not outlive it.
 */
#include "module/view_insides.h"

#include "module/GlimvexView.h"

namespace glimvex {

struct ViewInsides {
  static GlimvexControler* controller(const GlimvexView& v) { return v.cont.get(); }
  static GlimvexOpenGLView* openGLView(const GlimvexView& v) { return v.view.get(); }
  static noCamView* noCameraView(const GlimvexView& v) { return v.noCam.get(); }
  // Dereferenced unchecked, so the view must already hold its table. A const view still yields a
  // mutable one, since constness stops at the pointer.
  static ParameterTable& table(const GlimvexView& v) { return *v.table_; }
  static Slider& slider(GlimvexView& v) { return v.detailSlider; }
  static RadioGroup& matrix(GlimvexView& v) { return v.textureMatrix; }
};

namespace insides {
GlimvexControler* controller(const GlimvexView& view) { return ViewInsides::controller(view); }
GlimvexOpenGLView* openGLView(const GlimvexView& view) { return ViewInsides::openGLView(view); }
noCamView* noCameraView(const GlimvexView& view) { return ViewInsides::noCameraView(view); }
ParameterTable& table(const GlimvexView& view) { return ViewInsides::table(view); }
Slider& slider(GlimvexView& view) { return ViewInsides::slider(view); }
RadioGroup& matrix(GlimvexView& view) { return ViewInsides::matrix(view); }
}  // namespace insides

}  // namespace glimvex
