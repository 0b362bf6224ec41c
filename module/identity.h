// Names that identify the module to the outside world.
#pragma once

namespace glimvex {

// The per-module defaults live under this identifier
// ($XDG_CONFIG_HOME/glimvex/org.glimvex.GlimvexSaver.conf).
inline constexpr const char* kModuleIdentifier = "org.glimvex.GlimvexSaver";

// Settings keys. "config" and "textureType" are the two the sheet stores;
// the two addresses of the link fields can be changed in the same file.
inline constexpr const char* kConfigKey = "config";
inline constexpr const char* kTextureTypeKey = "textureType";
inline constexpr const char* kHomePageKey = "homePage";
inline constexpr const char* kProductPageKey = "productPage";

inline constexpr const char* kDefaultHomePage = "https://glimvex.org/";
inline constexpr const char* kDefaultProductPage = "https://glimvex.org/software/Glimvex/";

}  // namespace glimvex
