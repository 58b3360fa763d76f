# The Windows app, HollowmereCompanion.exe: the shell with its WebView2
# backend, the page embedded from the same Vite build as on Linux, and the
# resources. Microsoft's WebView2 SDK is the NuGet package that
# scripts/windows-deps.sh restores, in the version pinned by the lock file.
file(READ ${CMAKE_SOURCE_DIR}/windows/webview2-sdk/packages.lock.json _hm_lock)
string(JSON _hm_framework MEMBER "${_hm_lock}" dependencies 0)
string(JSON HOLLOWMERE_WEBVIEW2_VERSION GET "${_hm_lock}" dependencies ${_hm_framework} Microsoft.Web.WebView2 resolved)
get_filename_component(_hm_deps_root "${HOLLOWMERE_WINDOWS_DEPS}" DIRECTORY)
set(HOLLOWMERE_WEBVIEW2_SDK "${_hm_deps_root}/nuget/microsoft.web.webview2/${HOLLOWMERE_WEBVIEW2_VERSION}")
if(NOT EXISTS "${HOLLOWMERE_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK ${HOLLOWMERE_WEBVIEW2_VERSION} is missing: run scripts/windows-deps.sh "
    "(it needs dotnet), or configure with -DHOLLOWMERE_BUILD_SHELL=OFF to build without the window")
endif()
message(STATUS "WebView2 SDK ${HOLLOWMERE_WEBVIEW2_VERSION}")

# The SDK's header includes "EventToken.h"; mingw-w64 spells it in lower
# case, which matters on a case-sensitive file system.
set(_hm_webview2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
file(CONFIGURE OUTPUT ${_hm_webview2_compat}/EventToken.h CONTENT "#include <eventtoken.h>\n")

file(GLOB HOLLOWMERE_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
file(GLOB HOLLOWMERE_SHELL_BACKEND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/webview2/*.cpp)
add_library(hollowmere_shell OBJECT ${HOLLOWMERE_SHELL_SOURCES} ${HOLLOWMERE_SHELL_BACKEND_SOURCES})
target_include_directories(hollowmere_shell SYSTEM PRIVATE
  ${HOLLOWMERE_WEBVIEW2_SDK}/build/native/include ${_hm_webview2_compat})
target_link_libraries(hollowmere_shell PUBLIC hollowmere_core ZLIB::ZLIB ole32 shlwapi user32 gdi32 uuid)
# The browser's developer tools, context menu and keys only where the build
# asks for them, never because of its build type.
if(HOLLOWMERE_WEBVIEW_DEVTOOLS)
  target_compile_definitions(hollowmere_shell PRIVATE HOLLOWMERE_WEBVIEW_DEVTOOLS=1)
endif()

add_executable(hollowmere-companion WIN32 ${CMAKE_SOURCE_DIR}/src/main.cpp ${HOLLOWMERE_PAGE_SOURCE}
  ${HOLLOWMERE_RESOURCE_FILE})
set_target_properties(hollowmere-companion PROPERTIES OUTPUT_NAME HollowmereCompanion)
target_link_libraries(hollowmere-companion PRIVATE hollowmere_shell hollowmere_core)
add_dependencies(hollowmere-companion hollowmere_icon)
# The release artifact carries no symbol table; the linker's map beside it
# shows what was linked in (scripts/check-windows-resources.sh looks for the
# stack protector there).
target_link_options(hollowmere-companion PRIVATE $<$<CONFIG:Release>:-s>
  LINKER:-Map=${CMAKE_BINARY_DIR}/HollowmereCompanion.map)

# The loader is loaded from beside the exe by its full path (mingw-w64 cannot
# link the SDK's static loader), so it ships next to it.
add_custom_command(TARGET hollowmere-companion POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
    ${HOLLOWMERE_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll
    $<TARGET_FILE_DIR:hollowmere-companion>/WebView2Loader.dll
  COMMENT "WebView2Loader.dll beside HollowmereCompanion.exe")

include(${CMAKE_CURRENT_LIST_DIR}/windows-installer.cmake)
