; The Windows installer of HOLLOWMERE Companion: per user, no elevation.
; cmake/windows-installer.cmake runs makensis on it with these defines:
;   VERSION       the companion's version, e.g. 1.0.3
;   VERSION_QUAD  the same as four numbers, e.g. 1.0.3.0
;   PUBLISHER     the company field of the version block
;   APP_ID        the application identifier (names the data folders; never
;                 empty, or the uninstaller's removal of the webview's data
;                 would take all of the user's local application data)
;   APP_EXE       the HollowmereCompanion.exe to install
;   LOADER_DLL    the WebView2Loader.dll that ships beside it
;   ICON          the application's icon group (.ico)
;   OUTFILE       where the installer goes
;   SIGN_COMMAND  (optional) a command that signs one program in place; the
;                 installer and the uninstaller it writes are signed with it
;   UNINSTALLER_COPY  (optional) where the build keeps a copy of the
;                 uninstaller as it is made, for its checks (a POSIX host)
;
; Command line (besides NSIS's own /S and /D=folder):
;   installer    /DESKTOPSHORTCUT  also make the desktop shortcut
;   uninstaller  /REMOVESETTINGS   also remove the settings folder and the
;                                  companion's log
;
; Exit codes: 0 done; 1 cancelled by the player; 2 stopped with nothing
; changed (the companion is running, a file could not be written or
; replaced); 3 a newer version is installed there and, in silent mode, was
; left in place.

!ifndef APP_ID
  !error "APP_ID (the application identifier) must be given"
!endif
!if "${APP_ID}" == ""
  !error "APP_ID (the application identifier) is empty"
!endif

; The uninstaller is signed before the build keeps its copy.
!ifdef SIGN_COMMAND
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
!endif
!ifdef UNINSTALLER_COPY
  !uninstfinalize 'cp -- "%1" "${UNINSTALLER_COPY}"'
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include WordFunc.nsh

!define PRODUCT "HOLLOWMERE Companion"
!define EXE "HollowmereCompanion.exe"
!define LOADER "WebView2Loader.dll"
!define UNINSTALLER "uninstall.exe"
; The log of the last install, named for the companion: a generic
; install.log in a folder the player chose may belong to another program.
!define LOG "HollowmereCompanion-install.log"
; The companion's own folder in the user's temporary folder (downloads and
; the locks shared by running copies).
!define TEMP_FOLDER "hollowmere-companion"
; The companion's own log in %LOCALAPPDATA%\<id>, and its older file (.1).
!define LOG_FILE "companion.log"
!define EXIT_NEWER_INSTALLED 3
; The self-update looks for exactly this key to keep DisplayVersion current.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT "${PRODUCT}.lnk"
; Where the Evergreen WebView2 Runtime registers itself: per machine (in the
; 32-bit view of HKLM on 64-bit Windows) and per user.
!define WEBVIEW2_MACHINE_KEY "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_USER_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; New files wait under this suffix until all of them are written; the files
; they replace wait under the other until all of them are swapped.
!define NEW ".setup-new"
!define OLD ".setup-old"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the previous version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Var SwapFailed
Var RuntimeVersion
Var RuntimePlace

; ---- pages ------------------------------------------------------------------
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---- the installer's own version block -------------------------------------
; The exe's version block names no copyright either.
!pragma warning disable 9100
VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "HollowmereCompanion-Setup-${VERSION}.exe"

; ---- helpers shared by the installer and the uninstaller -------------------

; Sets `result` to 1 when the file exists and cannot be opened for writing:
; Windows refuses that for the executable of a running program and for the
; DLLs it loaded. Opening for appending changes nothing in the file.
!macro FILE_IN_USE path result
  StrCpy ${result} 0
  ${If} ${FileExists} "${path}"
    ClearErrors
    FileOpen $9 "${path}" a
    ${If} ${Errors}
      StrCpy ${result} 1
    ${Else}
      FileClose $9
    ${EndIf}
  ${EndIf}
!macroend

; Asks the player to close a companion that runs from $INSTDIR until it is
; closed or the player gives up; then (and always in silent mode, where
; nobody can be asked) the run ends with nothing changed.
!macro DEFINE_ENSURE_NOT_RUNNING prefix
Function ${prefix}EnsureNotRunning
  retry:
  !insertmacro FILE_IN_USE "$INSTDIR\${EXE}" $0
  ${If} $0 == 0
    !insertmacro FILE_IN_USE "$INSTDIR\${LOADER}" $0
  ${EndIf}
  ${If} $0 == 1
    DetailPrint "${PRODUCT} is running from $INSTDIR"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is running from $INSTDIR, or one of its files there is in use.$\r$\n$\r$\nClose the companion's window, then choose Retry." \
      /SD IDCANCEL IDRETRY retry
    Abort "${PRODUCT} is still running; nothing was changed."
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_ENSURE_NOT_RUNNING ""
!insertmacro DEFINE_ENSURE_NOT_RUNNING "un."

; ---- install ------------------------------------------------------------------

; Puts one new file in place: the file it replaces is kept under the OLD
; suffix until every file is in place.
!macro SWAP_IN item
  ${If} $SwapFailed == ""
    Delete "$INSTDIR\${item}${OLD}"
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${item}"
      Rename "$INSTDIR\${item}" "$INSTDIR\${item}${OLD}"
    ${EndIf}
    ${If} ${Errors}
      StrCpy $SwapFailed "${item}"
    ${Else}
      Rename "$INSTDIR\${item}${NEW}" "$INSTDIR\${item}"
      ${If} ${Errors}
        StrCpy $SwapFailed "${item}"
        Rename "$INSTDIR\${item}${OLD}" "$INSTDIR\${item}"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; Takes back a file that SWAP_IN put in place: the previous one returns, or
; the folder is as before when there was none.
!macro ROLL_BACK item
  Delete "$INSTDIR\${item}"
  Rename "$INSTDIR\${item}${OLD}" "$INSTDIR\${item}"
!macroend

!macro REMOVE_NEW_FILES
  Delete "$INSTDIR\${EXE}${NEW}"
  Delete "$INSTDIR\${LOADER}${NEW}"
  Delete "$INSTDIR\${UNINSTALLER}${NEW}"
!macroend

; Sets RuntimeVersion and RuntimePlace from the runtime's registration; an
; empty version, or 0.0.0.0 (left behind by a removed runtime), is none.
Function FindWebView2Runtime
  StrCpy $RuntimePlace "per machine"
  ReadRegStr $RuntimeVersion HKLM "${WEBVIEW2_MACHINE_KEY}" "pv"
  ${If} $RuntimeVersion == ""
  ${OrIf} $RuntimeVersion == "0.0.0.0"
    StrCpy $RuntimePlace "per user"
    ReadRegStr $RuntimeVersion HKCU "${WEBVIEW2_USER_KEY}" "pv"
  ${EndIf}
  ${If} $RuntimeVersion == "0.0.0.0"
    StrCpy $RuntimeVersion ""
  ${EndIf}
FunctionEnd

; Adds the size of one installed file, in KiB, to $R9.
!macro ADD_SIZE item
  ${GetSize} "$INSTDIR" "/M=${item} /S=0K /G=0" $0 $1 $2
  ${IfNot} ${Errors}
    IntOp $R9 $R9 + $0
  ${EndIf}
!macroend

; An older installer run over a newer copy (one that updated itself since)
; asks before going back a version; silent, it leaves the newer copy alone
; and ends with its own exit code. The version is the installed program's
; own version block.
Function AskBeforeGoingBack
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  ClearErrors
  GetDLLVersion "$INSTDIR\${EXE}" $R0 $R1
  ${If} ${Errors}
    Return
  ${EndIf}
  IntOp $R2 $R0 >>> 16
  IntOp $R3 $R0 & 0xFFFF
  IntOp $R4 $R1 >>> 16
  IntOp $R5 $R1 & 0xFFFF
  ${VersionCompare} "$R2.$R3.$R4.$R5" "${VERSION_QUAD}" $R6
  ${If} $R6 == 1
    DetailPrint "${PRODUCT} $R2.$R3.$R4 is installed in $INSTDIR, newer than ${VERSION}"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "${PRODUCT} $R2.$R3.$R4 is installed in $INSTDIR. It is newer than this installer's version ${VERSION}.$\r$\n$\r$\nReplace it with the older version ${VERSION}?" \
      /SD IDNO IDYES go_back
    SetErrorLevel ${EXIT_NEWER_INSTALLED}
    Abort "${PRODUCT} $R2.$R3.$R4 was left in place; nothing was changed."
    go_back:
  ${EndIf}
FunctionEnd

Section "-${PRODUCT}" SecApp
  SetOutPath "$INSTDIR"
  Call EnsureNotRunning
  Call AskBeforeGoingBack

  ; Every new file is written under a temporary name first, so a failure
  ; here leaves the installed version as it was.
  !insertmacro REMOVE_NEW_FILES
  ClearErrors
  File "/oname=${EXE}${NEW}" "${APP_EXE}"
  File "/oname=${LOADER}${NEW}" "${LOADER_DLL}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}${NEW}"
  ${If} ${Errors}
    !insertmacro REMOVE_NEW_FILES
    MessageBox MB_OK|MB_ICONSTOP "The companion's files could not be written to $INSTDIR." /SD IDOK
    Abort "The files could not be written; nothing was changed."
  ${EndIf}

  ; Then they are swapped in; if one cannot be, those already swapped are
  ; taken back and the previous version stays whole.
  StrCpy $SwapFailed ""
  !insertmacro SWAP_IN "${EXE}"
  !insertmacro SWAP_IN "${LOADER}"
  !insertmacro SWAP_IN "${UNINSTALLER}"
  ${If} $SwapFailed != ""
    ${If} $SwapFailed == "${UNINSTALLER}"
      !insertmacro ROLL_BACK "${LOADER}"
    ${EndIf}
    ${If} $SwapFailed != "${EXE}"
      !insertmacro ROLL_BACK "${EXE}"
    ${EndIf}
    !insertmacro REMOVE_NEW_FILES
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\$SwapFailed could not be replaced. The previous version was left as it was." /SD IDOK
    Abort "$INSTDIR\$SwapFailed could not be replaced; nothing was changed."
  ${EndIf}
  Delete "$INSTDIR\${EXE}${OLD}"
  Delete "$INSTDIR\${LOADER}${OLD}"
  Delete "$INSTDIR\${UNINSTALLER}${OLD}"

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

Section "-Uninstall entry" SecEntry
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  StrCpy $R9 0
  !insertmacro ADD_SIZE "${EXE}"
  !insertmacro ADD_SIZE "${LOADER}"
  !insertmacro ADD_SIZE "${UNINSTALLER}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R9
SectionEnd

; The companion cannot show its window without the WebView2 Runtime. The
; installer only says so: fetching and running Microsoft's installer is the
; player's choice.
Section "-WebView2 Runtime check" SecRuntime
  ; The log of this run (the same name NSIS's own logging uses).
  FileOpen $R8 "$INSTDIR\${LOG}" w
  FileWriteUTF16LE /BOM $R8 "${PRODUCT} ${VERSION} installed in $INSTDIR$\r$\n"
  Call FindWebView2Runtime
  ${If} $RuntimeVersion != ""
    DetailPrint "WebView2 Runtime $RuntimeVersion found ($RuntimePlace)"
    FileWriteUTF16LE $R8 "WebView2 Runtime: $RuntimeVersion ($RuntimePlace)$\r$\n"
  ${Else}
    DetailPrint "WebView2 Runtime: missing"
    FileWriteUTF16LE $R8 "WebView2 Runtime: missing. ${PRODUCT} needs the Microsoft Edge WebView2 Runtime to show its window; Microsoft offers it at ${WEBVIEW2_PAGE}$\r$\n"
    MessageBox MB_YESNO|MB_ICONINFORMATION \
      "${PRODUCT} needs the Microsoft Edge WebView2 Runtime to show its window, and it is not installed on this computer.$\r$\n$\r$\nMicrosoft offers it free of charge at ${WEBVIEW2_PAGE} (the Evergreen Bootstrapper is enough). Install it, then start the companion.$\r$\n$\r$\nOpen that page now?" \
      /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_PAGE}"
    done:
  ${EndIf}
  FileClose $R8
SectionEnd

Function .onInit
  ; An update keeps the desktop shortcut that an earlier install made.
  ${If} ${FileExists} "$DESKTOP\${SHORTCUT}"
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOPSHORTCUT" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Function .onInstFailed
  !insertmacro REMOVE_NEW_FILES
FunctionEnd

; ---- uninstall ------------------------------------------------------------------

Section "un.${PRODUCT}" UnSecApp
  SectionIn RO
  Call un.EnsureNotRunning

  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${LOADER}"
  Delete "$INSTDIR\${LOG}"
  ; What the self-update leaves: the previous build and a new build that
  ; could not be put in place, and its download in the temporary folder.
  Delete "$INSTDIR\${EXE}.old"
  Delete "$INSTDIR\HollowmereCompanion-*.exe.new"
  Delete "$TEMP\HollowmereCompanion-*.exe.part"
  Delete "$INSTDIR\*${NEW}"
  Delete "$INSTDIR\*${OLD}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder goes: the player may have chosen a folder that
  ; holds other things.
  RMDir "$INSTDIR"

  ; The entry and the shortcuts belong to the installation the entry names;
  ; an uninstaller left in another folder leaves them to it.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == "$INSTDIR"
    Delete "$SMPROGRAMS\${SHORTCUT}"
    Delete "$DESKTOP\${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The webview's cache, and the companion's downloads and locks in the
    ; temporary folder; nothing the player chose is kept there. The
    ; companion's log beside the cache stays, like the settings, for a bug
    ; report after the uninstall; it goes with the settings.
    FindFirst $R0 $R1 "$LOCALAPPDATA\${APP_ID}\*"
    ${DoWhile} $R1 != ""
      ${If} $R1 != "."
      ${AndIf} $R1 != ".."
      ${AndIf} $R1 != "${LOG_FILE}"
      ${AndIf} $R1 != "${LOG_FILE}.1"
        RMDir /r "$LOCALAPPDATA\${APP_ID}\$R1"
        Delete "$LOCALAPPDATA\${APP_ID}\$R1"
      ${EndIf}
      FindNext $R0 $R1
    ${Loop}
    FindClose $R0
    RMDir "$LOCALAPPDATA\${APP_ID}"
    RMDir /r "$TEMP\${TEMP_FOLDER}"
  ${EndIf}
SectionEnd

Section /o "un.Settings (the remembered game folder) and the log" UnSecSettings
  RMDir /r "$APPDATA\${APP_ID}"
  Delete "$LOCALAPPDATA\${APP_ID}\${LOG_FILE}"
  Delete "$LOCALAPPDATA\${APP_ID}\${LOG_FILE}.1"
  RMDir "$LOCALAPPDATA\${APP_ID}"
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd
