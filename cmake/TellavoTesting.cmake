# tellavo_gtest(NAME LABEL SOURCES ... LIBS ... [ENVIRONMENT k=v ...]
#               [PROPERTIES name value ...])
# A GoogleTest executable whose tests are registered one by one with CTest and
# carry the label of their folder, so `ctest -L jet` runs one subsystem.
# PROPERTIES are further CTest properties of each test (FIXTURES_REQUIRED ...).
function(tellavo_gtest NAME LABEL)
  if(NOT TELLAVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT;PROPERTIES" ${ARGN})
  add_executable(${NAME} ${T_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${NAME} PRIVATE
    TELLAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TELLAVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TELLAVO_SHARED_JET="${TELLAVO_SHARED_JET}")
  # gtest_discover_tests splits list-valued properties, so the environment
  # travels through the launcher instead, for discovery and runs alike. A
  # Windows build's tests run under wine, and are listed when CTest runs
  # (not while building, which would start wine for every test program).
  set(_launcher "${CMAKE_COMMAND};-E;env;QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
  set(_discovery POST_BUILD)
  if(WIN32)
    string(APPEND _launcher ";${CMAKE_SOURCE_DIR}/scripts/wine-run;${CMAKE_BINARY_DIR}")
    set(_discovery PRE_TEST)
  endif()
  set_target_properties(${NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${_launcher}")
  gtest_discover_tests(${NAME}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE ${_discovery}
    PROPERTIES LABELS ${LABEL} ${T_PROPERTIES})
endfunction()

# tellavo_qtest(NAME LABEL SOURCES ... LIBS ...): a QtTest executable, one CTest test.
function(tellavo_qtest NAME LABEL)
  if(NOT TELLAVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${NAME} ${T_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${T_LIBS} Qt6::Test)
  target_compile_definitions(${NAME} PRIVATE
    TELLAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TELLAVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TELLAVO_SHARED_JET="${TELLAVO_SHARED_JET}")
  # A Windows build's QtTest programs run under wine on a display of their
  # own with Qt's Windows platform (wine's desktop needs a display), one at a
  # time, in a wine prefix of their own (scripts/wine-qtest).
  set(_platform offscreen)
  if(WIN32)
    set(_platform windows)
    set_target_properties(${NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_SOURCE_DIR}/scripts/wine-qtest;${CMAKE_BINARY_DIR}")
  endif()
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES LABELS ${LABEL}
    ENVIRONMENT "QT_QPA_PLATFORM=${_platform};${T_ENVIRONMENT}")
  if(WIN32)
    set_tests_properties(${NAME} PROPERTIES RESOURCE_LOCK wine_x_prefix TIMEOUT 300)
  endif()
endfunction()
