# The screen-saver stand-ins: view base class, run-loop timers, per-module
# defaults, the configure sheet's loading and controls, opening addresses,
# the bell, and GStreamer's initialisation and object owners.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIMVEX_SAVER REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gtk+-3.0 gdk-pixbuf-2.0 gstreamer-1.0)
target_sources(glimvex_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/screensaver_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/defaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_preferences.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gst_util.cpp
)
target_link_libraries(glimvex_platform PUBLIC PkgConfig::GLIMVEX_SAVER)
