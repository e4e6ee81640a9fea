# The release's facts, stated once: the version (project(... VERSION) in the top CMakeLists.txt), the
# licence, and where an installed tree keeps the packs and the LV2 bundle. Everything that records
# one of them (semhost --version, the packs' descriptions, the LV2 Turtle, the Debian package) takes
# it from here.
set(SEMHOST_VERSION ${PROJECT_VERSION})
set(SEMHOST_LICENSE_SPDX MIT)
set(SEMHOST_LICENSE_URI "http://spdx.org/licenses/MIT")

# Installed layout. A pack given to semhost by bare name is looked for in this folder, found relative
# to the installed program, so that an installed tree works wherever its prefix is. On Windows the
# packs sit beside the programs, as they do in a build folder.
if(WIN32)
  set(SEMHOST_INSTALL_PACKDIR ${CMAKE_INSTALL_BINDIR} CACHE STRING "Where the packs and their descriptions are installed")
else()
  set(SEMHOST_INSTALL_PACKDIR ${CMAKE_INSTALL_LIBDIR}/semhost/packs CACHE STRING "Where the packs and their descriptions are installed")
endif()
set(SEMHOST_INSTALL_LV2DIR ${CMAKE_INSTALL_LIBDIR}/lv2 CACHE STRING "Where the LV2 bundle is installed")
foreach(_dir PACKDIR LV2DIR)
  if(IS_ABSOLUTE "${SEMHOST_INSTALL_${_dir}}")
    set(SEMHOST_INSTALL_FULL_${_dir} ${SEMHOST_INSTALL_${_dir}})
  else()
    set(SEMHOST_INSTALL_FULL_${_dir} ${CMAKE_INSTALL_PREFIX}/${SEMHOST_INSTALL_${_dir}})
  endif()
endforeach()
file(RELATIVE_PATH SEMHOST_PACKDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${SEMHOST_INSTALL_FULL_PACKDIR})
if(SEMHOST_PACKDIR_FROM_BINDIR STREQUAL "")
  set(SEMHOST_PACKDIR_FROM_BINDIR .)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/semhost/version.h @ONLY)
add_library(semhost_version INTERFACE)
target_include_directories(semhost_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
