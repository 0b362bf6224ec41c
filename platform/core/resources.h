// Where the module's pictures and interface file live: $GLIMVEX_RESOURCES if
// set, else the source tree's resources/ (running from a build), else the
// installed share/glimvex.
#pragma once

#include <string>

namespace glimvex {

std::string resourceDirectory();

// Full path of resource "name.type" ("c0", "png"), or empty when it is not there.
std::string pathForResource(const std::string& name, const std::string& type);

}  // namespace glimvex
