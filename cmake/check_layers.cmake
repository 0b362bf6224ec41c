# Run as `cmake -DSOURCE_DIR=... -P check_layers.cmake` before the libraries
# compile: every source and header of a folder may include only its own
# folder and the folders below it. A wrong-direction include stops the build
# with the file, the line and what that folder may use.
#
#   platform   -> (nothing of ours)
#   simulation -> platform
#   camera     -> simulation, platform
#   render     -> simulation, platform
#   module     -> render, camera, simulation, platform
#   host       -> module, platform
cmake_minimum_required(VERSION 3.25)
set(_allowed_platform "")
set(_allowed_simulation platform)
set(_allowed_camera simulation platform)
set(_allowed_render simulation platform)
set(_allowed_module render camera simulation platform)
set(_allowed_host module platform)
set(_folders platform simulation camera render module host)

set(_failures "")
foreach(folder ${_folders})
  # The check reads whatever is in the folder, listed or not: a stray file
  # must not carry a wrong include past it.
  file(GLOB _files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c
       ${SOURCE_DIR}/${folder}/*/*.h ${SOURCE_DIR}/${folder}/*/*.cpp ${SOURCE_DIR}/${folder}/*/*.c)
  foreach(f ${_files})
    file(STRINGS ${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" used "${line}")
      if(NOT used STREQUAL folder AND used IN_LIST _folders AND NOT used IN_LIST _allowed_${folder})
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
  message(FATAL_ERROR "Includes against the layering (module -> render / camera / simulation -> platform; "
                      "host -> module, platform):\n${_failures}")
endif()
