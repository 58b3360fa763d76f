# Dependencies of the Windows build, from build/windows-deps/prefix (made by
# scripts/windows-deps.sh) and Debian's mingw-w64 zlib. SHA-256 comes from
# BCrypt, so OpenSSL is not used here.
if(NOT EXISTS "${HOLLOWMERE_WINDOWS_DEPS}/lib/libzip.a")
  message(FATAL_ERROR "libzip for Windows is missing: run scripts/windows-deps.sh first")
endif()

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
# The static library must not be declared as imported from a DLL.
set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)

# Debian's nlohmann headers, without the rest of the host's /usr/include
# (windows-deps.sh links just that folder into the prefix).
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${HOLLOWMERE_WINDOWS_DEPS}/include/hm-nlohmann")

# Unicode Win32 APIs throughout; Windows 8 is the oldest system with every
# call the platform layer makes.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0602)

# bcrypt.dll is loaded from System32 at run time, not imported (see
# src/platform/win32/sha256.cpp).
# libsodium, built by windows-deps.sh from Debian's source, checks the
# releases' signatures.
if(NOT EXISTS "${HOLLOWMERE_WINDOWS_DEPS}/lib/libsodium.a")
  message(FATAL_ERROR "libsodium for Windows is missing: run scripts/windows-deps.sh first")
endif()
add_library(hm_sodium STATIC IMPORTED)
set_target_properties(hm_sodium PROPERTIES
  IMPORTED_LOCATION "${HOLLOWMERE_WINDOWS_DEPS}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${HOLLOWMERE_WINDOWS_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

set(HOLLOWMERE_PLATFORM_LIBS libzip::zip hm_sodium shell32 ole32 advapi32)

# Hardening of every executable and DLL of this build, stated here rather
# than left to the linker's defaults: ASLR with 64-bit entropy (the images
# keep their relocations), DEP, and the stack protector with its library
# (GCC's libssp, linked statically like the rest of the runtime).
# scripts/check-windows-resources.sh checks the result in the files.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
# No link time in the PE header: two builds of one commit give the same
# bytes, which is how a release is checked.
add_link_options(LINKER:--no-insert-timestamp)

include(${CMAKE_CURRENT_LIST_DIR}/windows-resources.cmake)
