# Installing the app for one user or for all (cmake --install BUILD --prefix
# ~/.local): the executable, a desktop entry and icons named after the
# application identifier, and AppStream metadata. The uninstall target
# removes what the last install put in place.
include(GNUInstallDirs)

# Empty follows the service base address, also when that changes later.
set(HOLLOWMERE_SCREENSHOT_BASE "" CACHE STRING
  "Where the maker publishes the files of linux/screenshots (empty: the service base address + /screenshots)")
if(HOLLOWMERE_SCREENSHOT_BASE)
  set(HOLLOWMERE_SCREENSHOT_ADDRESS "${HOLLOWMERE_SCREENSHOT_BASE}")
else()
  set(HOLLOWMERE_SCREENSHOT_ADDRESS "${HOLLOWMERE_SERVICE_BASE}/screenshots")
endif()

set(HOLLOWMERE_PRODUCT_NAME "HOLLOWMERE Companion")
set(HOLLOWMERE_SUMMARY "One-click join for the HOLLOWMERE Graveyard Keeper 2 co-op server")
set(HOLLOWMERE_LINUX_DIR ${CMAKE_SOURCE_DIR}/linux)
set(HOLLOWMERE_INSTALL_STAGING ${CMAKE_BINARY_DIR}/install-files)

install(TARGETS hollowmere-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every size the icon is drawn at, and its source for any other size.
set(HOLLOWMERE_ICON_THEME_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon ${HOLLOWMERE_ICON_PNGS})
  string(REGEX REPLACE ".*/icon-([0-9]+)\\.png$" "\\1" size ${icon})
  install(FILES ${icon} DESTINATION ${HOLLOWMERE_ICON_THEME_DIR}/${size}x${size}/apps
    RENAME ${HOLLOWMERE_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/ui/art/icon.svg DESTINATION ${HOLLOWMERE_ICON_THEME_DIR}/scalable/apps
  RENAME ${HOLLOWMERE_APP_ID}.svg)

# The metadata gives each screenshot's size, read from the PNG's header.
foreach(shot ready joined)
  set(picture ${HOLLOWMERE_LINUX_DIR}/screenshots/${shot}.png)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${picture})
  file(READ ${picture} header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR HOLLOWMERE_SCREENSHOT_${shot}_WIDTH "0x${width}")
  math(EXPR HOLLOWMERE_SCREENSHOT_${shot}_HEIGHT "0x${height}")
endforeach()
configure_file(${HOLLOWMERE_LINUX_DIR}/app.metainfo.xml.in
  ${HOLLOWMERE_INSTALL_STAGING}/${HOLLOWMERE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${HOLLOWMERE_INSTALL_STAGING}/${HOLLOWMERE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The desktop entry starts the executable by its full path, which is known
# only when installing: --prefix may differ from the configured prefix, and
# ~/.local/bin is not on every desktop's search path.
install(CODE "
  set(HOLLOWMERE_DESKTOP_TEMPLATE \"${HOLLOWMERE_LINUX_DIR}/app.desktop.in\")
  set(HOLLOWMERE_DESKTOP_OUTPUT \"${HOLLOWMERE_INSTALL_STAGING}/${HOLLOWMERE_APP_ID}.desktop\")
  set(HOLLOWMERE_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:hollowmere-companion>\")
  set(HOLLOWMERE_APP_ID \"${HOLLOWMERE_APP_ID}\")
  set(HOLLOWMERE_PRODUCT_NAME \"${HOLLOWMERE_PRODUCT_NAME}\")
  set(HOLLOWMERE_SUMMARY \"${HOLLOWMERE_SUMMARY}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/desktop-entry.cmake\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
    FILES \"\${HOLLOWMERE_DESKTOP_OUTPUT}\")
")

# Removes the files listed in the last install's manifest and what the
# self-update leaves beside the executable, and the companion's downloads and
# locks in the per-user temporary folder; the settings, the webview's data
# and the companion's log stay unless the uninstall-with-settings target asks
# for them too.
set(HOLLOWMERE_UNINSTALL_ARGS
  -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
  -DAPP_ID=${HOLLOWMERE_APP_ID}
  -DTEMP_FOLDER=hollowmere-companion
  -DEXECUTABLE_NAME=$<TARGET_FILE_NAME:hollowmere-companion>
  -DBIN_DIR=${CMAKE_INSTALL_BINDIR}
  -DDATA_DIR=${CMAKE_INSTALL_DATADIR})
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} ${HOLLOWMERE_UNINSTALL_ARGS} -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Uninstalling the companion (the settings stay)"
  VERBATIM)
add_custom_target(uninstall-with-settings
  COMMAND ${CMAKE_COMMAND} ${HOLLOWMERE_UNINSTALL_ARGS} -DREMOVE_SETTINGS=ON
    -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Uninstalling the companion with its settings and the webview's data"
  VERBATIM)
