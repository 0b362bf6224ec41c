# Installs the build into a fresh prefix and checks that every file a user
# and XScreenSaver need is where they look for it.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/glimvex libexec/xscreensaver/glimvex share/xscreensaver/config/glimvex.xml
          share/glimvex/c0.png share/glimvex/circle.png share/glimvex/square.png share/glimvex/noCam.png
          share/glimvex/GlimvexConfigSheet.ui share/applications/glimvex.desktop
          share/applications/glimvex-settings.desktop share/man/man6/glimvex.6)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT IS_SYMLINK "${PREFIX}/libexec/xscreensaver/glimvex")
  message(FATAL_ERROR "libexec/xscreensaver/glimvex is not a link to bin/glimvex")
endif()
# The hack runs through its link.
execute_process(COMMAND "${PREFIX}/libexec/xscreensaver/glimvex" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^glimvex [0-9]")
  message(FATAL_ERROR "the installed hack does not run: ${rc} ${out}")
endif()
file(READ "${PREFIX}/share/xscreensaver/config/glimvex.xml" xml)
foreach(arg "--root" "--detail %" "--sprite c0" "--sprite circle" "--sprite square" "--fps" "--keep-aspect")
  string(FIND "${xml}" "${arg}" at)
  if(at LESS 0)
    message(FATAL_ERROR "glimvex.xml lacks ${arg}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout ok")
