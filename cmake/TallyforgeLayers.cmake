# Include roots that make the folder table of README.md a rule of the build.
#
# Every source includes from the repository root ("core/records.h"), so one include
# directory at the root would let any folder reach any other. Instead each folder gets a
# root of its own in the build tree, holding links to itself and to the folders it may
# include, and to what those may include in turn (their headers include them). A folder
# further up the table is not in that root, so including it fails to compile.
#
#   tallyforge_layer(<folder> [MAY_INCLUDE <folder>...])   one row of the table
#   tallyforge_layer(<folder> MAY_INCLUDE_ALL)               tests and benchmarks
#   tallyforge_apply_layer(<folder>)                         after add_subdirectory(<folder>)
#
# A folder may hold rooms with rows of their own ("server/rules"): declare them before the
# folder's row, which then reaches them all through the folder.

set(_tallyforge_layer_roots "${CMAKE_BINARY_DIR}/include-roots")
set_property(GLOBAL PROPERTY TALLYFORGE_LAYERS "")

function(tallyforge_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MAY_INCLUDE_ALL" "" "MAY_INCLUDE")
  get_property(_known GLOBAL PROPERTY TALLYFORGE_LAYERS)
  if(arg_MAY_INCLUDE_ALL)
    set(_reach ${_known})
  else()
    set(_reach "")
    foreach(_below ${arg_MAY_INCLUDE})
      if(NOT _below IN_LIST _known)
        message(FATAL_ERROR "${folder} may include ${_below}, which must be declared before it")
      endif()
      get_property(_below_reach GLOBAL PROPERTY TALLYFORGE_LAYER_REACH_${_below})
      list(APPEND _reach ${_below} ${_below_reach})
    endforeach()
  endif()
  list(REMOVE_DUPLICATES _reach)
  list(REMOVE_ITEM _reach ${folder})
  set_property(GLOBAL PROPERTY TALLYFORGE_LAYER_REACH_${folder} "${_reach}")
  set_property(GLOBAL APPEND PROPERTY TALLYFORGE_LAYERS ${folder})

  # Rebuilt at every configure, so a row that loses a folder loses its link too. A room's
  # root is named with '.' for '/' ("server.rules"), beside its folder's, not inside it.
  string(REPLACE "/" "." _root_name "${folder}")
  set(_root "${_tallyforge_layer_roots}/${_root_name}")
  file(REMOVE_RECURSE "${_root}")
  file(MAKE_DIRECTORY "${_root}")
  # A room inside a folder ("server/rules") is linked at its own path, unless the folder
  # is linked whole and reaches it already.
  set(_linked_all ${folder} ${_reach})
  foreach(_linked ${_linked_all})
    set(_covered FALSE)
    foreach(_whole ${_linked_all})
      if(_linked MATCHES "^${_whole}/")
        set(_covered TRUE)
      endif()
    endforeach()
    if(_covered)
      continue()
    endif()
    get_filename_component(_parent "${_root}/${_linked}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${_linked}" "${_root}/${_linked}" SYMBOLIC)
  endforeach()
endfunction()

function(_tallyforge_apply_root dir root)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    if(_type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      target_include_directories(${_t} PRIVATE "${root}")
    endif()
  endforeach()
  # A subfolder with a row of its own compiles against its own root.
  get_property(_known GLOBAL PROPERTY TALLYFORGE_LAYERS)
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub ${_subdirs})
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_sub}")
    if(_rel IN_LIST _known)
      string(REPLACE "/" "." _root_name "${_rel}")
      _tallyforge_apply_root("${_sub}" "${_tallyforge_layer_roots}/${_root_name}")
    else()
      _tallyforge_apply_root("${_sub}" "${root}")
    endif()
  endforeach()
endfunction()

function(tallyforge_apply_layer folder)
  get_property(_known GLOBAL PROPERTY TALLYFORGE_LAYERS)
  if(NOT folder IN_LIST _known)
    message(FATAL_ERROR "${folder} has no row in the folder table")
  endif()
  string(REPLACE "/" "." _root_name "${folder}")
  _tallyforge_apply_root("${CMAKE_SOURCE_DIR}/${folder}" "${_tallyforge_layer_roots}/${_root_name}")
endfunction()
