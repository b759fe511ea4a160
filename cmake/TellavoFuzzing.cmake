# The fuzz build (option TELLAVO_FUZZ, preset fuzz, clang only).
#
# Every library and program of this build is compiled with libFuzzer's
# coverage instrumentation and the address and undefined-behaviour sanitizers,
# and every program links the sanitizer run time. So a fuzz target links the
# project's libraries as they are, and the tools that link the same libraries
# (tellavo-mdbcheck, tellavo-make-demo, tellavo) still link. Only fuzz
# targets link libFuzzer's own main (-fsanitize=fuzzer).
#
# Each fuzz target is also a CTest test (label `fuzz`, `ctest --preset fuzz`)
# that fuzzes for TELLAVO_FUZZ_SECONDS from its seeds; a crash, a sanitizer
# report, a leak or an input slower than TELLAVO_FUZZ_INPUT_TIMEOUT seconds
# fails it, and the input is kept in <target>.artifacts/ in the build folder.

if(NOT TELLAVO_FUZZ)
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (cmake --preset fuzz); "
    "the C++ compiler is ${CMAKE_CXX_COMPILER_ID}")
endif()

set(TELLAVO_FUZZ_SECONDS 20 CACHE STRING
  "How long each fuzz target runs as a CTest test, in seconds")
set(TELLAVO_FUZZ_INPUT_TIMEOUT 30 CACHE STRING
  "A single fuzz input slower than this many seconds fails the run")

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

enable_testing()

# tellavo_fuzz_target(NAME SOURCES ... [LIBS ...] [SEEDS dir ...] [DICT file]
#                     [MAX_LEN bytes] [DEPENDS target ...])
# A libFuzzer program and its CTest run. SEEDS are folders of starting inputs
# (read, never written: new inputs go to <NAME>.corpus/ in the build folder);
# DEPENDS names targets that make generated seed folders.
function(tellavo_fuzz_target NAME)
  cmake_parse_arguments(F "" "DICT;MAX_LEN" "SOURCES;LIBS;SEEDS;DEPENDS" ${ARGN})
  if(NOT F_SOURCES)
    message(FATAL_ERROR "tellavo_fuzz_target(${NAME}): no SOURCES")
  endif()
  if(NOT F_SEEDS)
    message(FATAL_ERROR "tellavo_fuzz_target(${NAME}): no SEEDS; every target starts from seeds")
  endif()
  add_executable(${NAME} ${F_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${F_LIBS})
  target_link_options(${NAME} PRIVATE -fsanitize=fuzzer)
  if(F_DEPENDS)
    add_dependencies(${NAME} ${F_DEPENDS})
  endif()

  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${NAME}.corpus")
  set(artifacts "${CMAKE_CURRENT_BINARY_DIR}/${NAME}.artifacts")
  file(MAKE_DIRECTORY "${corpus}" "${artifacts}")
  set(args
    -max_total_time=${TELLAVO_FUZZ_SECONDS}
    -timeout=${TELLAVO_FUZZ_INPUT_TIMEOUT}
    -artifact_prefix=${artifacts}/
    -print_final_stats=1)
  if(F_DICT)
    list(APPEND args -dict=${F_DICT})
  endif()
  if(F_MAX_LEN)
    list(APPEND args -max_len=${F_MAX_LEN})
  endif()
  add_test(NAME ${NAME} COMMAND ${NAME} ${args} "${corpus}" ${F_SEEDS})
  math(EXPR limit "${TELLAVO_FUZZ_SECONDS} + ${TELLAVO_FUZZ_INPUT_TIMEOUT} + 120")
  set_tests_properties(${NAME} PROPERTIES
    LABELS fuzz
    TIMEOUT ${limit}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
