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
  # travels through the launcher instead, for discovery and runs alike.
  set_target_properties(${NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_COMMAND};-E;env;QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
  gtest_discover_tests(${NAME}
    DISCOVERY_TIMEOUT 120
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
  add_test(NAME ${NAME} COMMAND ${NAME})
  set_tests_properties(${NAME} PROPERTIES LABELS ${LABEL}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
endfunction()
