; The per-user Windows installer. makensis is given:
;   -DVERSION=X.Y.Z  -DSRC=<the application folder>  -DOUTFILE=<setup exe>  -DICON=<icon.ico>
; and -DPYTHON when SRC brings its own Python in runtime\python.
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
!insertmacro MUI_PAGE_INSTFILES
; The finish page offers to start the program only when it can start: with no
; Python it says what is missing instead.
Var FinishText
Var NoPython
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_RUN "$INSTDIR\marlowix.exe"
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPre
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH
; The uninstaller says what it keeps.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(KeptText)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString NoPythonText ${LANG_SIMPCHINESE} "Marlowix 已安装，但还不能启动：没有找到 Python。$\r$\n$\r$\n请按 $INSTDIR\README.txt 的说明，把装有 uvicorn 和 starlette 的 Windows 嵌入式 Python 解压到其中的 runtime\python 文件夹。"
LangString NoPythonText ${LANG_ENGLISH} "Marlowix is installed but cannot start yet: no Python was found.$\r$\n$\r$\nUnpack an embeddable Python for Windows with uvicorn and starlette into runtime\python in $INSTDIR, as README.txt there says."
LangString KeptText ${LANG_SIMPCHINESE} "将从下面的文件夹卸载 Marlowix。保留：登录信息 cache\dramabox\webview（在该文件夹中），以及 %LOCALAPPDATA%\com.marlowix.desktop（窗口位置、后台端口、日志）；不再需要时可手动删除。"
LangString KeptText ${LANG_ENGLISH} "Marlowix will be removed from the folder below. Kept: the stored login, cache\dramabox\webview in that folder, and %LOCALAPPDATA%\com.marlowix.desktop (window placement, backend port, log); delete them by hand when no longer needed."

; What the launcher would start: the bundled Python, the backend's own, or one on PATH.
Function FinishPre
  StrCpy $FinishText "$(MUI_TEXT_FINISH_INFO_TEXT)"
  StrCpy $NoPython 0
  IfFileExists "$INSTDIR\runtime\python\python.exe" found
  IfFileExists "$INSTDIR\server\.venv\Scripts\python.exe" found
  SearchPath $0 "python.exe"
  StrCmp $0 "" 0 found
  StrCpy $FinishText "$(NoPythonText)"
  StrCpy $NoPython 1
found:
FunctionEnd

Function FinishShow
  StrCmp $NoPython 1 0 done
  SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ShowWindow $mui.FinishPage.Run ${SW_HIDE}
done:
FunctionEnd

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
!ifdef PYTHON
  ; This version brings its own Python: it replaces the one there.
  RMDir /r "$INSTDIR\runtime\python"
!endif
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
