# Install rules: liboxAPI.so with its soname links, the public header, a
# pkg-config file and a CMake package with the imported target oxAPI::oxAPI.
# Programs link the shared library only; its own dependencies are resolved
# by the loader from liboxAPI.so's DT_NEEDED entries.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/oxAPI)

install(TARGETS oxAPI EXPORT oxAPITargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/oxAPI.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

install(EXPORT oxAPITargets NAMESPACE oxAPI:: FILE oxAPITargets.cmake DESTINATION ${OX_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/oxAPIConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/oxAPIConfig.cmake INSTALL_DESTINATION ${OX_INSTALL_CMAKEDIR})
# A release of another major version may remove calls a program uses, so a
# request for 23 is met by 23.x only.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/oxAPIConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/oxAPIConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/oxAPIConfigVersion.cmake
  DESTINATION ${OX_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: "Libs.private" names the libraries that liboxAPI.so loads at run
# time. They are listed as plain -l flags rather than "Requires.private" so
# that a program linking the shared library needs none of their development
# packages (pkg-config would look up the .pc files of "Requires.private" even
# for --cflags).
set(OX_PC_LIBS_PRIVATE "-lboost_log -lboost_filesystem -lboost_thread -lfmt -lz -lmuparserx -lfftw3 -lfftw3f \
-lcapnp-rpc -lcapnp -lkj-async -lkj -lhdf5_serial_cpp -lhdf5_serial -lstdc++ -lm")
# The file finds its prefix from where it lies, so that an installation moved
# or installed with "cmake --install --prefix" still points at itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(OX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(OX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(OX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  set(OX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(OX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  file(RELATIVE_PATH _ox_pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _ox_pc_up "${_ox_pc_up}")
  set(OX_PC_PREFIX "\${pcfiledir}/${_ox_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/oxAPI.pc.in ${CMAKE_CURRENT_BINARY_DIR}/oxAPI.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/oxAPI.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)
