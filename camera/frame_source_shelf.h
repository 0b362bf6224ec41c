// One camera for the views of one process. A saver shows a view per screen,
// and each view's controller opens the camera of its options: the first one
// opens it, and the others of this process take the same frame source
// instead of opening it again. Each view's refresh polls it (a poll with no
// new picture keeps the one there) and copies its frame from it, so every
// view gets every picture. The last view to let go closes it.
//
// Other copies of the program still get theirs through the cross-process
// share (camera/camera_share.h), which only the source on the shelf takes
// part in.
//
// What shares: a source named the same way, cropped to the same shape (or
// whole), and not paced (a paced source follows one view's clock). Sources
// opened with test hooks (openControls, watchdogClock) never share. Main
// thread only, like the frame sources themselves.
#pragma once

#include <memory>

#include "camera/CameraOptions.h"

class GlimvexVideoInput;

namespace glimvex {

// Whether a frame source opened with `options` may serve other views.
bool shareableInProcess(const CameraOptions& options);

// A frame source of this process that serves `options` (opened with the same
// source and crop shape), or null. Only sources that are still held by a
// view are found.
std::shared_ptr<GlimvexVideoInput> sharedFrameSource(const CameraOptions& options);

// Puts `source` (opened with its own options) where sharedFrameSource finds
// it; ignored for options that do not share. Held weakly: the shelf never
// keeps a camera open.
void shelveFrameSource(const std::shared_ptr<GlimvexVideoInput>& source);

}  // namespace glimvex
