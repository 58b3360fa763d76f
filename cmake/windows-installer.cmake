# The release installer, HollowmereCompanion-Setup-<version>.exe, made beside
# HollowmereCompanion.exe by makensis (Debian's nsis) from
# windows/installer/HollowmereCompanion.nsi: a per-user install of the exe
# with its WebView2 loader, shortcuts, an uninstall entry and an uninstaller.
find_program(HOLLOWMERE_MAKENSIS makensis REQUIRED)

# A release signs the exe, the installer and the uninstaller with this
# command (scripts/sign-windows.sh); empty leaves them unsigned.
set(HOLLOWMERE_SIGN_COMMAND "" CACHE FILEPATH
  "Command that signs one Windows program in place (empty: no signing)")

set(HOLLOWMERE_INSTALLER_FILE ${CMAKE_BINARY_DIR}/HollowmereCompanion-Setup-${PROJECT_VERSION}.exe)
set(_hm_nsis_script ${CMAKE_SOURCE_DIR}/windows/installer/HollowmereCompanion.nsi)
# A copy of the uninstaller it writes, for scripts/check-windows-resources.sh.
set(HOLLOWMERE_UNINSTALLER_COPY ${CMAKE_BINARY_DIR}/installer/uninstall.exe)
# The files the installer packs, as they ship (signed, when signing).
set(HOLLOWMERE_INSTALLER_PAYLOAD ${CMAKE_BINARY_DIR}/installer/payload)
set(_hm_payload_script ${CMAKE_SOURCE_DIR}/windows/installer/make-payload.sh)
set(_hm_sign_define)
if(HOLLOWMERE_SIGN_COMMAND)
  set(_hm_sign_define "-DSIGN_COMMAND=${HOLLOWMERE_SIGN_COMMAND}")
endif()
add_custom_command(OUTPUT ${HOLLOWMERE_INSTALLER_FILE} ${HOLLOWMERE_UNINSTALLER_COPY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/installer
  COMMAND ${_hm_payload_script} ${HOLLOWMERE_INSTALLER_PAYLOAD}
    $<TARGET_FILE:hollowmere-companion>
    $<TARGET_FILE_DIR:hollowmere-companion>/WebView2Loader.dll
    "${HOLLOWMERE_SIGN_COMMAND}"
  COMMAND ${HOLLOWMERE_MAKENSIS} -V2 -NOCD
    -DVERSION=${PROJECT_VERSION}
    -DVERSION_QUAD=${HOLLOWMERE_VERSION_DOTS}
    "-DPUBLISHER=${HOLLOWMERE_COMPANY}"
    -DAPP_ID=${HOLLOWMERE_APP_ID}
    -DAPP_EXE=${HOLLOWMERE_INSTALLER_PAYLOAD}/HollowmereCompanion.exe
    -DLOADER_DLL=${HOLLOWMERE_INSTALLER_PAYLOAD}/WebView2Loader.dll
    -DICON=${HOLLOWMERE_ICON_FILE}
    -DOUTFILE=${HOLLOWMERE_INSTALLER_FILE}
    -DUNINSTALLER_COPY=${HOLLOWMERE_UNINSTALLER_COPY}
    ${_hm_sign_define}
    ${_hm_nsis_script}
  DEPENDS hollowmere-companion ${_hm_nsis_script} ${_hm_payload_script} ${HOLLOWMERE_ICON_FILE}
  COMMENT "Making the installer HollowmereCompanion-Setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(hollowmere-installer ALL DEPENDS ${HOLLOWMERE_INSTALLER_FILE})
