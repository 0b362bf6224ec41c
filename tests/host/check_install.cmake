# Installs the build into a fresh prefix and checks that every file a user
# and XScreenSaver need is where they look for it, and that the install
# manifest lists all of it (an uninstall from it leaves nothing behind).
#   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(expected bin/glimvex libexec/xscreensaver/glimvex share/xscreensaver/config/glimvex.xml
    share/glimvex/c0.png share/glimvex/circle.png share/glimvex/square.png share/glimvex/noCam.png
    share/glimvex/GlimvexConfigSheet.ui share/applications/org.glimvex.Glimvex.desktop
    share/locale/de/LC_MESSAGES/glimvex.mo
    share/applications/glimvex-settings.desktop share/man/man6/glimvex.6.gz
    share/icons/hicolor/scalable/apps/glimvex.svg share/metainfo/org.glimvex.Glimvex.metainfo.xml
    share/doc/glimvex/copyright share/doc/glimvex/changelog.gz share/doc/glimvex/NEWS)
file(STRINGS "${BUILD_DIR}/install_manifest.txt" manifest)
foreach(f ${expected})
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
  list(FIND manifest "${PREFIX}/${f}" at)
  if(at LESS 0)
    message(FATAL_ERROR "install_manifest.txt does not list ${f}")
  endif()
endforeach()
# Nothing installed that the manifest does not know.
file(GLOB_RECURSE everything LIST_DIRECTORIES false "${PREFIX}/*")
foreach(f ${everything})
  list(FIND manifest "${f}" at)
  if(at LESS 0)
    message(FATAL_ERROR "installed but not in install_manifest.txt: ${f}")
  endif()
endforeach()
if(NOT IS_SYMLINK "${PREFIX}/libexec/xscreensaver/glimvex")
  message(FATAL_ERROR "libexec/xscreensaver/glimvex is not a link to bin/glimvex")
endif()
file(READ_SYMLINK "${PREFIX}/libexec/xscreensaver/glimvex" target)
if(NOT target STREQUAL "../../bin/glimvex")
  message(FATAL_ERROR "libexec/xscreensaver/glimvex points to ${target}, not ../../bin/glimvex")
endif()
# The hack runs through its link.
execute_process(COMMAND "${PREFIX}/libexec/xscreensaver/glimvex" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^glimvex [0-9]")
  message(FATAL_ERROR "the installed hack does not run: ${rc} ${out}")
endif()
file(READ "${PREFIX}/share/xscreensaver/config/glimvex.xml" xml)
foreach(arg "--root" "--detail 0" "--detail 4" "--delay %" "--sprite bug" "--sprite circle" "--sprite square" "--fps" "--keep-aspect")
  string(FIND "${xml}" "${arg}" at)
  if(at LESS 0)
    message(FATAL_ERROR "glimvex.xml lacks ${arg}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout ok")
