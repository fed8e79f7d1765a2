# ox_glob_sources(<var> <dir>): every C and C++ source below <dir>.
function(ox_glob_sources var dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(${var} ${_srcs} PARENT_SCOPE)
endfunction()

# ox_folder_programs(<prefix> <root> <callback-var>): sets <callback-var> to
# a list of "name|folder" pairs, one per folder below <root> that holds C++
# sources; name is <prefix> plus the folder path relative to <root> with "/"
# and "-" turned into "_" ("main" for <root> itself).
function(ox_folder_programs prefix root var)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${root}/*.cpp)
  set(_dirs "")
  foreach(_src ${_srcs})
    get_filename_component(_dir ${_src} DIRECTORY)
    list(APPEND _dirs ${_dir})
  endforeach()
  list(REMOVE_DUPLICATES _dirs)
  set(_result "")
  foreach(_dir ${_dirs})
    file(RELATIVE_PATH _rel ${root} ${_dir})
    string(REPLACE "/" "_" _name "${_rel}")
    string(REPLACE "-" "_" _name "${_name}")
    if(_name STREQUAL "")
      set(_name main)
    endif()
    list(APPEND _result "${prefix}${_name}|${_dir}")
  endforeach()
  set(${var} ${_result} PARENT_SCOPE)
endfunction()

# ox_add_subfolders(<dir>): add_subdirectory for every folder of <dir> with a
# CMakeLists.txt of its own.
function(ox_add_subfolders dir)
  file(GLOB _subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(_d ${_subdirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
