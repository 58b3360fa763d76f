# libFuzzer targets: tests/fuzz/<name>_fuzz.cpp. CI runs each briefly.

# Clang before 19 announces concepts as 201907L, so the C++ library of GCC 12
# hides std::expected from it, although clang 16 compiles what <expected>
# needs. The announcement is replaced, not redefined, so that no file warns
# about it. Remove once the fuzz build uses clang 19 or later.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(hollowmere_core PUBLIC -U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# The fuzzer steers by coverage of the code under test, so the core is
# instrumented and sanitized too, not only each target's own file.
target_compile_options(hollowmere_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
target_link_options(hollowmere_core INTERFACE -fsanitize=address,undefined)

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(fuzz_source ${FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${fuzz_name} PRIVATE hollowmere_core)
  target_include_directories(${fuzz_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endforeach()
