; The per-user Windows installer. makensis is given:
;   -DVERSION=X.Y.Z  -DSRC=<the application folder>  -DOUTFILE=<setup exe>  -DICON=<icon.ico>
; It installs into %LOCALAPPDATA%\Programs\Marlowix without administrator rights,
; adds a Start-menu shortcut and an uninstall entry for the current user. /S runs
; it (and the uninstaller) silently.
Unicode true
; 64-bit, as the program it installs: Wine without its 32-bit half runs it too.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define APP "Marlowix"
!define PUBLISHER "Marlowix developers"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Marlowix"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER} (MIT)"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\marlowix.exe"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

; What an install of any version put in the folder, apart from the user's own:
; cache\ (the stored login) and a Python added under runtime\python.
!macro RemoveProgramFiles un
  Delete "$INSTDIR\marlowix.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\server"
  RMDir /r "$INSTDIR\dist"
  RMDir /r "$INSTDIR\vendor"
  Delete "$INSTDIR\runtime\python\README.txt"
!macroend

Section "Marlowix" SecMain
  SetShellVarContext current
  ; An older version's files go first, so none of them outlives the upgrade.
  !insertmacro RemoveProgramFiles ""
  SetOutPath "$INSTDIR"
  File /r "${SRC}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\marlowix.exe" "" "$INSTDIR\marlowix.exe" 0

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\marlowix.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  SectionGetSize ${SecMain} $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  !insertmacro RemoveProgramFiles "un."
  ; A Python the user added is part of the program; the stored login is not.
  RMDir /r "$INSTDIR\runtime"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when nothing is left (cache\ keeps it otherwise).
  RMDir "$INSTDIR"
SectionEnd
