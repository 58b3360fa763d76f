# Cross-compiling for Windows x86-64 with Debian's mingw-w64.
# The posix thread model gives std::thread and std::mutex; everything is
# linked statically so the executables need no DLL from the toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# The libraries built for Windows by scripts/windows-deps.sh come first.
get_filename_component(_hm_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(HOLLOWMERE_WINDOWS_DEPS "${_hm_source_dir}/build/windows-deps/prefix" CACHE PATH
    "Prefix of the libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH "${HOLLOWMERE_WINDOWS_DEPS}" /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine.
find_program(HOLLOWMERE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(HOLLOWMERE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HOLLOWMERE_WINE})
endif()
