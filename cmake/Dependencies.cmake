# Third-party packages that more than one directory uses, found once here.
#
# nlohmann_json::nlohmann_json: header-only, needed by semhost_core in both builds. Natively it is the
# system package. The cross compiler must not see /usr/include as a whole (the build machine's libc
# and libstdc++ headers would shadow MinGW's), so the Windows build gets a folder of its own that holds
# nothing but a link to the nlohmann headers.
if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET nlohmann_json::nlohmann_json)
    find_path(SEMHOST_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
    if(NOT SEMHOST_NLOHMANN_JSON_DIR)
      message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include (Debian package nlohmann-json3-dev)")
    endif()
    set(_semhost_json_include ${CMAKE_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${_semhost_json_include})
    file(CREATE_LINK ${SEMHOST_NLOHMANN_JSON_DIR}/nlohmann ${_semhost_json_include}/nlohmann SYMBOLIC)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                                  ${_semhost_json_include})
  endif()
  # A find_package(nlohmann_json) elsewhere then finds the package and keeps the target above.
  if(EXISTS /usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake)
    set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "")
  endif()
else()
  find_package(nlohmann_json 3 REQUIRED)
  if(TARGET nlohmann_json::nlohmann_json)
    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES IMPORTED_GLOBAL TRUE)
  endif()
endif()
