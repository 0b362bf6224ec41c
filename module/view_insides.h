// What a module view holds inside, for the tests that look at it (and at
// nothing a host needs): hosts see the view through GlimvexView.h alone.
#pragma once

class GlimvexControler;
class GlimvexOpenGLView;
class GlimvexView;
class noCamView;

namespace glimvex {
struct ParameterTable;
class RadioGroup;
class Slider;
}  // namespace glimvex

namespace glimvex::insides {

// The controller (null in no-camera mode), with the world and the camera.
GlimvexControler* controller(const GlimvexView& view);
// The OpenGL view (camera mode) or the no-camera view; null otherwise.
GlimvexOpenGLView* openGLView(const GlimvexView& view);
noCamView* noCameraView(const GlimvexView& view);
// The view's parameter table, its random numbers included.
ParameterTable& table(const GlimvexView& view);
// The configure sheet's detail slider and sprite matrix.
Slider& slider(GlimvexView& view);
RadioGroup& matrix(GlimvexView& view);

}  // namespace glimvex::insides
