# add_module_pack(<target> OUTPUT_NAME <name> DESCRIPTION <file.json> SOURCES <module sources...>)
#
# Builds <name>.sem: the module sources, the SDK and the pack's one export, MP_GetFactory. Nothing
# else is visible from outside. The host-side description is written beside the library as
# <name>.json, with the project's version added. Both install into SEMHOST_INSTALL_PACKDIR (component
# packs). Every pack target is recorded in the global property SEMHOST_MODULE_PACKS (for the export
# checks).
function(add_module_pack target)
  cmake_parse_arguments(PACK "" "OUTPUT_NAME;DESCRIPTION" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${PACK_SOURCES} ${PROJECT_SOURCE_DIR}/sdk/src/mp_get_factory.cpp)
  target_link_libraries(${target} PRIVATE gmpi_sdk)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${PACK_OUTPUT_NAME}"
    PREFIX ""
    SUFFIX ".sem"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/sdk/src/mp_get_factory.def)
  else()
    # Hidden visibility does not cover the standard library's template instances, which its headers
    # mark as visible; the version script keeps them (and anything else) out of the dynamic symbol
    # table, so that the shared object, like the DLL, shows the host exactly one symbol.
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL
                        -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/pack-exports.map)
    # Under clang's sanitizers a library leaves their runtime to the program that loads it.
    if(NOT SEMHOST_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/pack-exports.map)
  endif()
  # The description is written after linking; relinking on its change keeps the copy current.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${PACK_DESCRIPTION}
                                                             ${PROJECT_SOURCE_DIR}/cmake/StampDescription.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${PACK_DESCRIPTION}
            -DOUTPUT=$<TARGET_FILE_DIR:${target}>/${PACK_OUTPUT_NAME}.json -DVERSION=${SEMHOST_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/StampDescription.cmake
    VERBATIM)
  install(TARGETS ${target} LIBRARY DESTINATION ${SEMHOST_INSTALL_PACKDIR} COMPONENT packs)
  install(FILES $<TARGET_FILE_DIR:${target}>/${PACK_OUTPUT_NAME}.json DESTINATION ${SEMHOST_INSTALL_PACKDIR}
          COMPONENT packs)
  set_property(GLOBAL APPEND PROPERTY SEMHOST_MODULE_PACKS ${target})
endfunction()
