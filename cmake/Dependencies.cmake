# Every dependency comes from a Debian package that scripts/bootstrap.sh installs.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS log log_setup filesystem thread regex serialization
  date_time iostreams locale system)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MUPARSERX REQUIRED IMPORTED_TARGET muparserx)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3 fftw3f)
find_package(CapnProto REQUIRED)
find_package(HDF5 REQUIRED COMPONENTS C CXX)
