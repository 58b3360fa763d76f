if(WIN32)
  include(cmake/windows-tests.cmake)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(hollowmere_test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(hollowmere_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(hollowmere_test_support PUBLIC hollowmere_core GTest::gtest)
target_compile_definitions(hollowmere_test_support PUBLIC
  HOLLOWMERE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HOLLOWMERE_INVOKE_PATH="$<TARGET_FILE:hollowmere-invoke>"
  HOLLOWMERE_INVOKE_TEST_KEYS_PATH="$<TARGET_FILE:hollowmere-invoke-test-keys>")

# The tool once more, taking its release keys from HOLLOWMERE_TEST_RELEASE_KEYS:
# the self-update tests replace a copy of it with signatures required.
add_executable(hollowmere-invoke-test-keys tools/invoke/main.cpp)
target_link_libraries(hollowmere-invoke-test-keys PRIVATE hollowmere_core)
target_compile_definitions(hollowmere-invoke-test-keys PRIVATE HOLLOWMERE_INVOKE_TEST_RELEASE_KEYS=1)
target_link_options(hollowmere-invoke-test-keys PRIVATE -static-libstdc++ -static-libgcc)

# A Windows program that loads winhttp.dll, and a native winhttp.dll of our
# own, built with mingw-w64: which copy Wine gives the program is Wine's own
# decision, which the Proton checks are compared with.
find_program(MINGW_CC x86_64-w64-mingw32-gcc)
set(WINE_PROBE_DIR "")
if(MINGW_CC)
  set(WINE_PROBE_DIR ${CMAKE_BINARY_DIR}/wine-probe)
  set(WINE_PROBE_FILES ${WINE_PROBE_DIR}/GraveyardKeeper2.exe ${WINE_PROBE_DIR}/winhttp.dll)
  add_custom_command(OUTPUT ${WINE_PROBE_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WINE_PROBE_DIR}
    COMMAND ${MINGW_CC} -O2 -s -o ${WINE_PROBE_DIR}/GraveyardKeeper2.exe ${CMAKE_SOURCE_DIR}/tests/wine_probe/probe.c
    COMMAND ${MINGW_CC} -O2 -s -shared -o ${WINE_PROBE_DIR}/winhttp.dll ${CMAKE_SOURCE_DIR}/tests/wine_probe/winhttp.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine_probe/probe.c ${CMAKE_SOURCE_DIR}/tests/wine_probe/winhttp.c
    VERBATIM)
  add_custom_target(wine_probe DEPENDS ${WINE_PROBE_FILES})
endif()

# One test executable per area: tests/unit/<area>_test.cpp.
file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
foreach(test_source ${UNIT_TEST_SOURCES})
  get_filename_component(test_name ${test_source} NAME_WE)
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE hollowmere_test_support GTest::gtest_main)
  add_dependencies(${test_name} hollowmere-invoke hollowmere-invoke-test-keys)
  if(test_name STREQUAL "proton_wine_test")
    # One Wine prefix for all its cases, made once per executable; and it
    # starts a pretend game that every other test would see as running.
    target_compile_definitions(${test_name} PRIVATE HOLLOWMERE_WINE_PROBE_DIR="${WINE_PROBE_DIR}")
    if(MINGW_CC)
      add_dependencies(${test_name} wine_probe)
    endif()
    add_test(NAME ${test_name} COMMAND ${test_name})
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE)
  elseif(test_name STREQUAL "running_check_test")
    # It starts a pretend game that every other test would see as running.
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endforeach()

# Benchmarks are built but only run on demand: build/<preset>/<name>_bench.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/bench/*_bench.cpp)
  foreach(bench_source ${BENCH_SOURCES})
    get_filename_component(bench_name ${bench_source} NAME_WE)
    add_executable(${bench_name} ${bench_source})
    target_link_libraries(${bench_name} PRIVATE hollowmere_test_support benchmark::benchmark)
  endforeach()
endif()
