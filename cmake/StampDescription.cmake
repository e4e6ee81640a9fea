# cmake -DINPUT=<description.json> -DOUTPUT=<file> -DVERSION=<x.y.z> -P StampDescription.cmake
#
# Writes the pack's description with the release's version as its first key, so that the version of
# a description beside a pack is the project's own and never a second copy kept by hand.
file(READ ${INPUT} text)
if(text MATCHES "\"version\"[ \t\r\n]*:")
  message(FATAL_ERROR "${INPUT} states a \"version\"; the version comes from project(... VERSION) alone")
endif()
string(REGEX REPLACE "^([ \t\r\n]*){" "\\1{ \"version\": \"${VERSION}\"," stamped "${text}")
if(stamped STREQUAL text)
  message(FATAL_ERROR "${INPUT} does not start with a JSON object")
endif()
file(WRITE ${OUTPUT}.partial "${stamped}")
file(COPY_FILE ${OUTPUT}.partial ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.partial)
