# The library as one static archive per layer (or per part of a layer that
# stands alone), or one shared library per layer with OX_SHARED_LAYERS, and
# the description of those libraries that tests/layering checks against its
# table of layers.
#
# A source belongs to the library that names its folder, or the nearest
# folder above it; a leaf unit (a file's path without extension) named by a
# library goes to that library before any folder. So a new file lands in the
# library of its folder, and a new folder below a named one in the library of
# that one, with no edit here.

# ox_longest_folder(<var> <path> <folders...>): the longest of <folders> that
# is <path> or a folder above it; empty when none is.
function(ox_longest_folder var path)
  set(_best "")
  string(LENGTH "" _best_length)
  foreach(_folder ${ARGN})
    string(LENGTH "${_folder}" _length)
    string(SUBSTRING "${path}/" 0 ${_length} _head)
    if(_head STREQUAL _folder AND _length GREATER _best_length)
      string(SUBSTRING "${path}/" ${_length} 1 _next)
      if(_next STREQUAL "/")
        set(_best ${_folder})
        set(_best_length ${_length})
      endif()
    endif()
  endforeach()
  set(${var} "${_best}" PARENT_SCOPE)
endfunction()

# ox_layer_libraries(<root> "<name>: <folder or leaf unit>..." ...): one static
# library per entry, of the sources below <root> that fall to it. Fails when a
# source falls to no library. Records each library's folders and leaf units
# (global properties OX_LAYER_LIBRARIES, OX_FOLDERS_<name>, OX_UNITS_<name>)
# for ox_library_of and the layering description.
function(ox_layer_libraries root)
  set(_folders "")
  set(_units "")
  set(_names "")
  foreach(_entry ${ARGN})
    string(REGEX MATCH "^([A-Za-z0-9_]+): *(.*)$" _ "${_entry}")
    set(_name ${CMAKE_MATCH_1})
    string(REGEX REPLACE " +" ";" _parts "${CMAKE_MATCH_2}")
    list(APPEND _names ${_name})
    set(_own_folders "")
    set(_own_units "")
    foreach(_part ${_parts})
      # A name with an extension-less last part that is a file of the tree
      # (node_path.hpp, node_path.cpp) is a leaf unit, anything else a folder.
      file(GLOB _unit_files ${root}/${_part}.*)
      if(_unit_files)
        list(APPEND _own_units ${_part})
        list(APPEND _units ${_part})
        set(_unit_library_${_part} ${_name})
      else()
        list(APPEND _own_folders ${_part})
        list(APPEND _folders ${_part})
        set(_folder_library_${_part} ${_name})
      endif()
    endforeach()
    set(_sources_${_name} "")
    set_property(GLOBAL PROPERTY OX_FOLDERS_${_name} ${_own_folders})
    set_property(GLOBAL PROPERTY OX_UNITS_${_name} ${_own_units})
  endforeach()
  set_property(GLOBAL PROPERTY OX_LAYER_LIBRARIES ${_names})

  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.c)
  foreach(_src ${_all})
    file(RELATIVE_PATH _rel ${root} ${_src})
    string(REGEX REPLACE "\\.[^./]*$" "" _stem "${_rel}")
    if(_stem IN_LIST _units)
      list(APPEND _sources_${_unit_library_${_stem}} ${_src})
      continue()
    endif()
    get_filename_component(_dir ${_rel} DIRECTORY)
    ox_longest_folder(_folder "${_dir}" ${_folders})
    if(_folder STREQUAL "")
      message(FATAL_ERROR "src/${_rel} lies in no folder of a layer library: name its folder in src/CMakeLists.txt")
    endif()
    list(APPEND _sources_${_folder_library_${_folder}} ${_src})
  endforeach()
  if(OX_SHARED_LAYERS)
    set(_kind SHARED)
  else()
    set(_kind STATIC)
  endif()
  foreach(_name ${_names})
    add_library(${_name} ${_kind} ${_sources_${_name}})
    # No <name>_EXPORTS macro: the layers share one precompiled header, which
    # serves only sources compiled with the same definitions.
    set_target_properties(${_name} PROPERTIES DEFINE_SYMBOL "")
  endforeach()
endfunction()

# ox_library_of(<var> <folder>): the layer library that takes the sources of
# <folder> (relative to src/); empty when no library does.
function(ox_library_of var folder)
  get_property(_names GLOBAL PROPERTY OX_LAYER_LIBRARIES)
  set(_all "")
  foreach(_name ${_names})
    get_property(_own GLOBAL PROPERTY OX_FOLDERS_${_name})
    foreach(_f ${_own})
      list(APPEND _all ${_f})
      set(_library_${_f} ${_name})
    endforeach()
  endforeach()
  ox_longest_folder(_folder "${folder}" ${_all})
  if(_folder STREQUAL "")
    set(${var} "" PARENT_SCOPE)
  else()
    set(${var} ${_library_${_folder}} PARENT_SCOPE)
  endif()
endfunction()

# ox_folder_links(<table> <folder> <libraries...>): a row of a table of what
# the programs of a folder (of tests/, bench/) link beyond the library of the
# src/ folder they mirror. A row serves the folders below it that have none.
function(ox_folder_links table folder)
  set_property(GLOBAL APPEND PROPERTY OX_LINK_ROWS_${table} ${folder})
  set_property(GLOBAL PROPERTY OX_LINK_ROW_${table}_${folder} ${ARGN})
endfunction()

# ox_program_links(<var> <table> <folder>): what a program of <folder> links:
# the library of the mirrored src/ folder and the row of the table that
# matches <folder> best.
function(ox_program_links var table folder)
  ox_library_of(_own "${folder}")
  get_property(_rows GLOBAL PROPERTY OX_LINK_ROWS_${table})
  ox_longest_folder(_row "${folder}" ${_rows})
  set(_extra "")
  if(NOT _row STREQUAL "")
    get_property(_extra GLOBAL PROPERTY OX_LINK_ROW_${table}_${_row})
  endif()
  set(${var} ${_own} ${_extra} PARENT_SCOPE)
endfunction()

# ox_write_library_description(<file> <helper libraries...>): writes, when the
# build is generated, every layer library with its folders, leaf units,
# sources and direct links, and every helper library of testing/ with its
# sources and direct links. tests/layering reads it.
function(ox_write_library_description file)
  get_property(_names GLOBAL PROPERTY OX_LAYER_LIBRARIES)
  set(_text "")
  foreach(_name ${_names})
    get_property(_own_folders GLOBAL PROPERTY OX_FOLDERS_${_name})
    get_property(_own_units GLOBAL PROPERTY OX_UNITS_${_name})
    string(REPLACE ";" " " _f "${_own_folders}")
    string(REPLACE ";" " " _u "${_own_units}")
    get_target_property(_dir ${_name} SOURCE_DIR)
    string(APPEND _text "layer ${_name}\ndir ${_dir}\nfolders ${_f}\nunits ${_u}\n")
    string(APPEND _text "sources $<JOIN:$<TARGET_PROPERTY:${_name},SOURCES>, >\n")
    string(APPEND _text "links $<JOIN:$<TARGET_PROPERTY:${_name},LINK_LIBRARIES>, >\n")
  endforeach()
  foreach(_name ${ARGN})
    if(TARGET ${_name})
      # Sources may be named relative to the folder of the library.
      get_target_property(_dir ${_name} SOURCE_DIR)
      string(APPEND _text "helper ${_name}\ndir ${_dir}\n")
      string(APPEND _text "sources $<JOIN:$<TARGET_PROPERTY:${_name},SOURCES>, >\n")
      string(APPEND _text "links $<JOIN:$<TARGET_PROPERTY:${_name},LINK_LIBRARIES>, >\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${_text}")
endfunction()
