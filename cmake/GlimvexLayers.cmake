# The layers, enforced by the compiler: a library is compiled from a tree of
# its own in the build folder that holds only the folders of the layers it may
# use, each file a link to the source file, so an include of any other layer
# is not found, however it is spelt ("a/b.h", <a/b.h>, "../a/b.h": the last
# one resolves beside the including file, inside that tree too; the folders
# are real ones, so ".." cannot lead back into the source tree).
#
# The platform services are rooms of their own, each a layer (the gl room
# uses X11 for its GLX surfaces, inside its sources only):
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
#
# A room's folder in the tree is platform/ROOM, so its headers are included
# as "platform/ROOM/file.h" everywhere.
set(GLIMVEX_LAYERS_platform/core platform/core)
set(GLIMVEX_LAYERS_platform/media platform/media platform/core)
set(GLIMVEX_LAYERS_platform/x11 platform/x11 platform/core)
set(GLIMVEX_LAYERS_platform/gl platform/gl platform/x11 platform/core)
set(GLIMVEX_LAYERS_platform/gtk platform/gtk platform/core)
set(GLIMVEX_LAYERS_platform/wayland platform/wayland platform/gl platform/core)
set(GLIMVEX_LAYERS_simulation simulation platform/core)
set(GLIMVEX_LAYERS_camera camera simulation platform/core platform/media)
set(GLIMVEX_LAYERS_render render simulation platform/core platform/gl platform/media)
set(GLIMVEX_LAYERS_module module render camera simulation
    platform/core platform/gl platform/media platform/gtk)
set(GLIMVEX_LAYERS_host host module platform/core platform/gl platform/media platform/gtk platform/x11
    platform/wayland)

# A tree under `dir` with a folder for each of `layers`, holding a link to each
# of that layer's files. A file added to a layer is linked at the next build.
function(glimvex_layer_tree dir)
  file(REMOVE_RECURSE ${dir})
  foreach(l ${ARGN})
    file(MAKE_DIRECTORY ${dir}/${l})
    file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${l}/*.h ${PROJECT_SOURCE_DIR}/${l}/*.cpp
         ${PROJECT_SOURCE_DIR}/${l}/*.c)
    foreach(f ${files})
      get_filename_component(name ${f} NAME)
      file(CREATE_LINK ${f} ${dir}/${l}/${name} SYMBOLIC)
    endforeach()
  endforeach()
endfunction()

# glimvex_layer(target layer): `target`'s sources are compiled from its layer
# tree, with that tree as its only include folder of ours; a source kept
# outside the layer's folder (the layering tests' probes) is placed among the
# layer's own files. Its users get the folder of `layer` alone; what it includes of the
# layers below they must be allowed to see themselves. Call after every
# source is added.
function(glimvex_layer target layer)
  set(tree ${CMAKE_BINARY_DIR}/layers/${target})
  glimvex_layer_tree(${tree} ${GLIMVEX_LAYERS_${layer}})
  get_target_property(sources ${target} SOURCES)
  set(moved)
  foreach(s ${sources})
    get_filename_component(path ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(name ${path} NAME)
    set(to ${tree}/${layer}/${name})
    if(NOT EXISTS ${to})
      file(CREATE_LINK ${path} ${to} SYMBOLIC)
    endif()
    # Per-file settings go with the file.
    get_source_file_property(defs ${path} COMPILE_DEFINITIONS)
    if(defs)
      set_source_files_properties(${to} PROPERTIES COMPILE_DEFINITIONS "${defs}")
    endif()
    list(APPEND moved ${to})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${moved})
  target_include_directories(${target} PRIVATE ${tree})

  set(own ${CMAKE_BINARY_DIR}/layers/public/${layer})
  glimvex_layer_tree(${own} ${layer})
  target_include_directories(${target} INTERFACE ${own})
endfunction()
