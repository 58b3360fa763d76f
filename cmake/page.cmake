# The page: built with npm from ui/ when it is there, else a small placeholder
# page, so the app always builds. Every file of the built page, and the
# window icon's PNGs when the art has been rendered, become one generated C++
# source that is compiled into the app.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(HOLLOWMERE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(HOLLOWMERE_PAGE_SOURCE ${HOLLOWMERE_GENERATED_DIR}/embedded_page.cpp)
file(MAKE_DIRECTORY ${HOLLOWMERE_GENERATED_DIR})

# Globbed with CONFIGURE_DEPENDS so that the page or the icons appearing
# later switch the build over without a manual reconfigure.
file(GLOB HOLLOWMERE_UI_PACKAGE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/package.json)
file(GLOB HOLLOWMERE_ICON_PNGS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/art/out/icon-*.png)
set(HOLLOWMERE_ICON_ARGS)
foreach(icon ${HOLLOWMERE_ICON_PNGS})
  list(APPEND HOLLOWMERE_ICON_ARGS --icon ${icon})
endforeach()

if(HOLLOWMERE_UI_PACKAGE AND HOLLOWMERE_BUILD_UI)
  # npm runs with the Node that scripts/setup.sh settled on: the system's
  # when it fits the lock file, else its own under build/node.
  find_program(HOLLOWMERE_BASH bash REQUIRED)
  set(HOLLOWMERE_WITH_NODE ${HOLLOWMERE_BASH} ${CMAKE_SOURCE_DIR}/scripts/with-node.sh)
  file(GLOB_RECURSE HOLLOWMERE_UI_INPUTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/src/*
    ${CMAKE_SOURCE_DIR}/ui/public/*
    ${CMAKE_SOURCE_DIR}/ui/art/out/*)
  file(GLOB HOLLOWMERE_UI_CONFIG CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/ui/index.html
    ${CMAKE_SOURCE_DIR}/ui/package.json
    ${CMAKE_SOURCE_DIR}/ui/package-lock.json
    ${CMAKE_SOURCE_DIR}/ui/*.config.*
    ${CMAKE_SOURCE_DIR}/ui/project-version.mjs
    ${CMAKE_SOURCE_DIR}/ui/tsconfig*.json)
  # Each build folder gets its own copy of the page, so builds in different
  # folders (and the page's own tests, which use ui/dist) never race.
  set(HOLLOWMERE_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
  set(HOLLOWMERE_PAGE_STAMP ${HOLLOWMERE_GENERATED_DIR}/page.stamp)
  add_custom_command(
    OUTPUT ${HOLLOWMERE_PAGE_STAMP}
    COMMAND ${HOLLOWMERE_WITH_NODE} npm run --silent build -- --outDir ${HOLLOWMERE_PAGE_DIR} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${HOLLOWMERE_PAGE_STAMP}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
    # CMakeLists.txt holds the version the page shows.
    DEPENDS ${HOLLOWMERE_UI_INPUTS} ${HOLLOWMERE_UI_CONFIG} ${CMAKE_SOURCE_DIR}/CMakeLists.txt
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(HOLLOWMERE_PAGE_DEPENDS ${HOLLOWMERE_PAGE_STAMP})
else()
  set(HOLLOWMERE_PAGE_DIR ${CMAKE_SOURCE_DIR}/tests/shell/placeholder_page)
  file(GLOB_RECURSE HOLLOWMERE_PAGE_DEPENDS CONFIGURE_DEPENDS ${HOLLOWMERE_PAGE_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${HOLLOWMERE_PAGE_SOURCE}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/embed_assets.py
    --page ${HOLLOWMERE_PAGE_DIR} --output ${HOLLOWMERE_PAGE_SOURCE} ${HOLLOWMERE_ICON_ARGS}
  DEPENDS ${HOLLOWMERE_PAGE_DEPENDS} ${CMAKE_SOURCE_DIR}/tools/embed_assets.py ${HOLLOWMERE_ICON_PNGS}
  COMMENT "Embedding the page"
  VERBATIM)
