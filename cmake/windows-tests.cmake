# Test executables of the Windows build. They run under Wine (the toolchain's
# emulator); scripts/test-windows.sh gives them a private Wine prefix.
find_package(GTest CONFIG REQUIRED)

# Tests of Linux facilities (and those needing the local HTTPS service, which
# would need Python and curl.exe inside Wine) stay out of the Windows build.
set(HOLLOWMERE_LINUX_ONLY_TESTS
  dev_service_test
  archive_test      # ownership changes and an unprivileged user
  inspection_test   # named pipes in the plug-in folder
  running_check_test # the /proc scan and a pretend game started by sh
  proton_test       # Proton prefixes exist only where games run through Wine
  proton_wine_test  # Wine on Linux making and reading a Proton prefix
  installer_test    # a rename made to fail by an unprivileged user
  plugins_test      # ownership changes
  support_report_test # the local HTTPS service, Linux homes and user names
  companion_log_test # owner-only file modes and the XDG state folder
  # Written against Linux: POSIX paths and line ends, symbolic links, shell
  # scripts standing in for curl, the Linux Steam sources and the local
  # HTTPS service (Python and curl inside Wine). Their Windows counterparts
  # are in tests/win32.
  commands_test
  launch_test
  locator_test
  service_test
  settings_test
  steam_test
  update_test
  signature_test    # the local HTTPS service and a Linux self-update; the
                    # Windows self-update's signature is tried by the installer test
)
set(HOLLOWMERE_LINUX_ONLY_SUPPORT
  unprivileged.cpp  # switching to another user
)

# The invoke tool as the Windows side sees it: Wine maps the host's root to Z:.
file(TO_NATIVE_PATH "${CMAKE_BINARY_DIR}/hollowmere-invoke.exe" _hm_invoke_native)
string(REPLACE "/" "\\\\" _hm_invoke_native "${_hm_invoke_native}")
if(CMAKE_HOST_UNIX)
  set(_hm_invoke_native "Z:${_hm_invoke_native}")
endif()

# The tool once more, taking its release keys from HOLLOWMERE_TEST_RELEASE_KEYS
# (Wine hands the host's environment on): the installer test's signed
# self-update replaces a copy of it.
add_executable(hollowmere-invoke-test-keys ${CMAKE_SOURCE_DIR}/tools/invoke/main.cpp)
target_link_libraries(hollowmere-invoke-test-keys PRIVATE hollowmere_core)
target_compile_definitions(hollowmere-invoke-test-keys PRIVATE HOLLOWMERE_INVOKE_TEST_RELEASE_KEYS=1)

file(GLOB SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
foreach(linux_only ${HOLLOWMERE_LINUX_ONLY_SUPPORT})
  list(REMOVE_ITEM SUPPORT_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/${linux_only})
endforeach()
add_library(hollowmere_test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(hollowmere_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(hollowmere_test_support PUBLIC hollowmere_core GTest::gtest)
# The shared test helpers use the POSIX environment calls; the C runtime
# spells them differently.
target_compile_options(hollowmere_test_support PRIVATE
  -include ${CMAKE_SOURCE_DIR}/tests/win32/support/posix_env.hpp)
target_compile_definitions(hollowmere_test_support PUBLIC
  HOLLOWMERE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  HOLLOWMERE_INVOKE_PATH="${_hm_invoke_native}")

# A DLL that tests plant beside a program to show that it is not loaded:
# planted/hollowmere-planted.dll, in a folder of its own so that it sits
# beside no program of the build.
add_library(planted_dll SHARED ${CMAKE_SOURCE_DIR}/tests/win32/planted/planted_dll.cpp)
set_target_properties(planted_dll PROPERTIES PREFIX "" OUTPUT_NAME hollowmere-planted
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/planted)
# Like the programs, it needs no DLL of the toolchain.
target_link_options(planted_dll PRIVATE -static -static-libgcc)

file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/win32/*_test.cpp)
foreach(test_source ${UNIT_TEST_SOURCES})
  get_filename_component(test_name ${test_source} NAME_WE)
  if(test_name IN_LIST HOLLOWMERE_LINUX_ONLY_TESTS)
    continue()
  endif()
  add_executable(${test_name} ${test_source})
  target_link_libraries(${test_name} PRIVATE hollowmere_test_support GTest::gtest_main)
  add_dependencies(${test_name} hollowmere-invoke planted_dll)
  # One Wine start per executable: discovering each case would start Wine
  # once per test.
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 300)
endforeach()

# The window without its webview, and the real HollowmereCompanion.exe
# failing to start where there is no WebView2 Runtime (as under Wine).
if(HOLLOWMERE_BUILD_SHELL)
  add_executable(webview2_shell_test ${CMAKE_SOURCE_DIR}/tests/win32/shell/webview2_shell_test.cpp
    ${HOLLOWMERE_RESOURCE_FILE})
  target_link_libraries(webview2_shell_test PRIVATE hollowmere_shell hollowmere_test_support GTest::gtest_main)
  add_dependencies(webview2_shell_test hollowmere-companion hollowmere_icon planted_dll)
  add_test(NAME webview2_shell_test COMMAND webview2_shell_test)
  set_tests_properties(webview2_shell_test PROPERTIES TIMEOUT 300)
endif()

# The stand-in WebView2 runtime: a test-only WebView2Loader.dll of our own,
# built into a folder of its own so that nothing ships it. The tests copy it
# beside a copy of HollowmereCompanion.exe and drive it with step files.
if(HOLLOWMERE_BUILD_SHELL)
  file(GLOB _hm_standin_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/webview2_standin/*.cpp)
  add_library(webview2-standin SHARED ${_hm_standin_sources}
    ${CMAKE_SOURCE_DIR}/tests/win32/webview2_standin/WebView2Loader.def)
  set_target_properties(webview2-standin PROPERTIES
    OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-standin
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-standin/lib)
  target_include_directories(webview2-standin SYSTEM PRIVATE
    ${HOLLOWMERE_WEBVIEW2_SDK}/build/native/include ${_hm_webview2_compat})
  target_link_libraries(webview2-standin PRIVATE nlohmann_json::nlohmann_json ole32 user32 bcrypt uuid)
  # Like the real loader, it needs nothing beside it but Windows' own DLLs.
  target_link_options(webview2-standin PRIVATE -static -static-libgcc -static-libstdc++)

  add_executable(webview2_standin_test ${CMAKE_SOURCE_DIR}/tests/win32/shell/webview2_standin_test.cpp)
  target_link_libraries(webview2_standin_test PRIVATE hollowmere_test_support GTest::gtest_main)
  add_dependencies(webview2_standin_test hollowmere-companion webview2-standin)
  add_test(NAME webview2_standin_test COMMAND webview2_standin_test)
  # It leaves the transcript of a start for the bridge's page test.
  set_tests_properties(webview2_standin_test PROPERTIES TIMEOUT 600 FIXTURES_SETUP webview2_transcripts)

  # The bridge script as the backend registered it, run in Chromium with a
  # window.chrome.webview of our own. Node is the page's: the system's when
  # it fits the lock file, else the one scripts/setup.sh put in build/node.
  if(EXISTS ${CMAKE_SOURCE_DIR}/ui/package.json)
    find_program(HOLLOWMERE_BASH bash REQUIRED)
    add_test(NAME webview2_bridge_page_test
      COMMAND ${HOLLOWMERE_BASH} ${CMAKE_SOURCE_DIR}/scripts/with-node.sh node --test --test-reporter=dot ${CMAKE_SOURCE_DIR}/ui/tests/page/webview2_bridge.test.mjs
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
    set_tests_properties(webview2_bridge_page_test PROPERTIES TIMEOUT 300
      FIXTURES_REQUIRED webview2_transcripts
      ENVIRONMENT "HOLLOWMERE_WEBVIEW2_TRANSCRIPT=${CMAKE_BINARY_DIR}/webview2-standin/transcripts/start.jsonl;HOLLOWMERE_PAGE_DIST=${CMAKE_BINARY_DIR}/page")
  endif()
endif()

# The installer under Wine, in a prefix of its own. The core's curl.exe is
# the bridge to the host's curl (Wine has none), kept in a folder of its own
# that the test puts on the prefix's PATH.
if(HOLLOWMERE_BUILD_SHELL)
  add_executable(wine-curl ${CMAKE_SOURCE_DIR}/tests/win32/installer/wine_curl.cpp)
  target_link_libraries(wine-curl PRIVATE hollowmere_core)
  set_target_properties(wine-curl PROPERTIES OUTPUT_NAME curl RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wine-curl)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME windows_installer_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/win32/installer/installer_test.py
      --build-dir ${CMAKE_BINARY_DIR})
  set_tests_properties(windows_installer_test PROPERTIES TIMEOUT 900)
endif()
