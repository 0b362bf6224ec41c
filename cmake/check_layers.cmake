# Run as `cmake -DSOURCE_DIR=... -P check_layers.cmake` before the libraries
# compile: every source and header of a folder may include only its own
# folder and the folders below it. A wrong-direction include stops the build
# with the file, the line and what that folder may use. The platform rooms
# are folders of their own, included as "platform/ROOM/file.h"; the rules are
# those of cmake/GlimvexLayers.cmake:
#
#   platform/core  -> (nothing of ours)
#   platform/media -> platform/core
#   platform/x11   -> platform/core
#   platform/gl    -> platform/x11, platform/core
#   platform/gtk   -> platform/core
#   platform/wayland -> platform/gl, platform/core
#   simulation     -> platform/core
#   camera         -> simulation, platform/core, platform/media
#   render         -> simulation, platform/core, platform/gl, platform/media
#   module         -> render, camera, simulation, platform/core, platform/gl,
#                     platform/media, platform/gtk
#   host           -> module, every platform room
cmake_minimum_required(VERSION 3.25)
set(_allowed_platform/core "")
set(_allowed_platform/media platform/core)
set(_allowed_platform/x11 platform/core)
set(_allowed_platform/gl platform/x11 platform/core)
set(_allowed_platform/gtk platform/core)
set(_allowed_platform/wayland platform/gl platform/core)
set(_allowed_simulation platform/core)
set(_allowed_camera simulation platform/core platform/media)
set(_allowed_render simulation platform/core platform/gl platform/media)
set(_allowed_module render camera simulation platform/core platform/gl platform/media platform/gtk)
set(_allowed_host module platform/core platform/gl platform/media platform/gtk platform/x11 platform/wayland)
set(_folders platform/core platform/media platform/x11 platform/gl platform/gtk platform/wayland
             simulation camera render module host)

set(_failures "")
foreach(folder ${_folders})
  # The check reads whatever is in the folder, listed or not: a stray file
  # must not carry a wrong include past it.
  file(GLOB _files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
  foreach(f ${_files})
    file(STRINGS ${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" used "${line}")
      # A platform header is named by its room; one outside every room
      # ("platform/x.h") is named as it stands and fails below.
      if(used STREQUAL "platform")
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"(platform/[a-z0-9_.]+).*" "\\1" used "${line}")
      endif()
      set(_known OFF)
      if(used IN_LIST _folders OR used MATCHES "^platform/")
        set(_known ON)
      endif()
      if(_known AND NOT used STREQUAL folder AND NOT used IN_LIST _allowed_${folder})
        string(REPLACE ";" ", " _may "${_allowed_${folder}}")
        if(_may STREQUAL "")
          set(_may "nothing of ours")
        endif()
        file(RELATIVE_PATH _rel ${SOURCE_DIR} ${f})
        string(APPEND _failures "  ${_rel}: ${line}\n    (${folder}/ may use ${_may})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_failures)
  message(FATAL_ERROR "Includes against the layering (see cmake/GlimvexLayers.cmake):\n${_failures}")
endif()
