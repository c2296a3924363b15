# wrenly_library(<name> SOURCES ... DEPS ... [PRIVATE_DEPS ...])
#   Builds the static library wrenly_<name> from src/<name>; its headers are
#   included as "<name>/header.h" from the src folder.
function(wrenly_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(wrenly_${name} STATIC ${ARG_SOURCES})
  target_include_directories(wrenly_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(wrenly_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(wrenly_${name} PRIVATE -Wall -Wextra)
endfunction()

# wrenly_test(<name> SOURCES ... DEPS ...)
#   One test program per subsystem: test_<name>, run by ctest.
function(wrenly_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} wrenly_test_support GTest::gtest GTest::gmock wrenly_test_main)
  target_compile_options(test_${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Listing the tests of a Windows program under Wine takes longer than the default 5 s.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# wrenly_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program bench_<name>.
function(wrenly_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Where the real FL Studio sample projects live (outside the repository).
set(WRENLY_FLP_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/flp-samples" CACHE PATH "Folder of real .flp files used by tests")
