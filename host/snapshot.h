// Snapshots and recordings from the window (the p and r keys): the frames
// as the module draws them, as a PNG in the user's pictures folder or a WebM
// in the videos folder, named for the moment they were started.
#pragma once

#include <ctime>
#include <string>

namespace glimvex::host {

// A folder of the user's, as other camera programs find it: `variable`'s
// value when it is an absolute path ($XDG_PICTURES_DIR), else `configured`
// (what the user's xdg-user-dirs settings name), else home/`usual` when that
// folder exists (~/Pictures), else home. Null or empty values count as unset.
std::string userFolder(const char* variable, const char* configured, const std::string& home, const char* usual);

// The pictures and videos folders: userFolder for $XDG_PICTURES_DIR and
// Pictures, $XDG_VIDEOS_DIR and Videos.
std::string snapshotFolder();
std::string videosFolder();

// "glimvex-2026-12-24-101530.png" for that local time; with `n` > 1 the
// name gets "-n" before ".png".
std::string snapshotName(const std::tm& localTime, int n = 1);
// The same for a recording: "glimvex-2026-12-24-101530.webm".
std::string recordingName(const std::tm& localTime, int n = 1);

// Writes width x height RGBA pixels (top row first) into `folder` (made when
// missing) under the name for `when`, never replacing a file: the first free
// of name, name-2, name-3, ... A reader never sees half a file. The path in
// *path, or false with the reason in *error.
bool writeSnapshot(const unsigned char* rgba, int width, int height, const std::string& folder, std::time_t when,
                   std::string* path, std::string* error);

}  // namespace glimvex::host
