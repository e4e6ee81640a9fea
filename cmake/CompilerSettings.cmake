# Float arithmetic must be exactly what the sources say on every target: no fused multiply-add, no
# reassociation, no fast-math. That keeps native and Windows outputs bit-identical (libm aside).
# x86-64 computes floats in SSE registers, so there is no excess precision to guard against.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A short vectorised loop that happens to straddle a fetch boundary ran 30% slower than the same
  # loop a few bytes away; every loop starts on a 32-byte boundary, so that speed does not depend on
  # where the linker put the code.
  add_compile_options(-falign-loops=32)
  if(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    # Position-independent code reaches a thread-local variable through a call that may clobber any
    # scratch register, so the host spilled and reloaded around its once-per-block counter. A TLS
    # descriptor call clobbers nothing but its result, and the linker still relaxes it in programs.
    add_compile_options(-mtls-dialect=gnu2)
  endif()
endif()
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(SEMHOST_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports impossible overlaps inside std::string concatenation at -O2 and above.
  add_compile_options(-Wno-restrict)
endif()

if(SEMHOST_RELEASE_BUILD)
  # Two release builds of one commit, wherever their folders are, give the same bytes: no path of the
  # source or build folder in a binary, and no link time in a Windows DLL's header.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()

if(SEMHOST_SANITIZE)
  # Any finding stops the program, so a test cannot pass over it.
  set(_semhost_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_semhost_sanitize})
  add_link_options(${_semhost_sanitize})
endif()

if(SEMHOST_TSAN)
  # Renders on several threads: any data race stops the program.
  set(_semhost_tsan -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${_semhost_tsan})
  add_link_options(${_semhost_tsan})
endif()

if(SEMHOST_FUZZ)
  # Coverage for the fuzzer and the sanitizers' checks everywhere; the fuzz targets add libFuzzer itself.
  set(_semhost_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_semhost_fuzz})
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # A pack (and every test program) must run on a bare Windows: no MinGW runtime DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE)
endif()
