// Snapshots from the window (the p key): the frame on screen as a PNG in
// the user's pictures folder, named for the moment it was taken.
#pragma once

#include <ctime>
#include <string>

namespace glimvex::host {

// $XDG_PICTURES_DIR, else the pictures folder of the user's xdg-user-dirs
// settings, else the home folder.
std::string snapshotFolder();

// "glimvex-2026-12-24-101530.png" for that local time; with `n` > 1 the
// name gets "-n" before ".png".
std::string snapshotName(const std::tm& localTime, int n = 1);

// Writes width x height RGBA pixels (top row first) into `folder` (made when
// missing) under the name for `when`, never replacing a file: the first free
// of name, name-2, name-3, ... A reader never sees half a file. The path in
// *path, or false with the reason in *error.
bool writeSnapshot(const unsigned char* rgba, int width, int height, const std::string& folder, std::time_t when,
                   std::string* path, std::string* error);

}  // namespace glimvex::host
