# ox_glob_sources(<var> <dir>): every C and C++ source below <dir>.
function(ox_glob_sources var dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(${var} ${_srcs} PARENT_SCOPE)
endfunction()
