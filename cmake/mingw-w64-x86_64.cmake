# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model), tests run under Wine.
#
#   cmake --preset windows      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triplet x86_64-w64-mingw32)
# The -posix variants: std::thread and friends need the winpthreads model; the runtime, winpthreads
# included, is linked statically (cmake/CompilerSettings.cmake) so no MinGW DLL ships beside a pack.
set(CMAKE_C_COMPILER ${_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triplet}-windres)

# Headers and libraries come from the MinGW sysroot only, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest (and anything else that runs a built program) goes through Wine, with a prefix of this build
# tree's own so that deleting the build folder resets Wine too.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_semhost_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_semhost_wine_run};--prefix;${CMAKE_BINARY_DIR}/wine-prefix")
endif()
