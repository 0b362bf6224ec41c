# GL surfaces (offscreen EGL, X11 windows through GLX), pixel formats, the
# OpenGL view base, images (gdk-pixbuf) and the PNG writer.
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL GLX)
find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIMVEX_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0 glib-2.0)

target_sources(glimvex_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gl_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixel_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/egl_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glx_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pixbuf_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_writer.cpp
)
target_link_libraries(glimvex_platform PUBLIC
  OpenGL::GL OpenGL::GLU OpenGL::EGL OpenGL::GLX X11::X11 PkgConfig::GLIMVEX_PIXBUF)
