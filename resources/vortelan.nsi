; The Windows setup program: installs the assembled folder for all users into
; Program Files\VORTELAN, with a Start-menu shortcut and an entry in Add/Remove
; Programs, and writes an uninstaller that takes all of it away again. /S does
; either silently. A 64-bit program, as is everything it installs.
;
; scripts/windows-setup compiles it with makensis, defining
;   VERSION   the version record's text (VORTELAN_VERSION_TEXT)
;   VERSION4  the same as four numbers (VORTELAN_VERSION)
;   DIST      the folder to install
;   FILES     an include file of the folder's File lines
;   UNFILES   an include file of the Delete and RMDir lines that undo them
;   SIZE_KB   the installed size, for Add/Remove Programs
;   ICON      the program's .ico
;   OUTFILE   the setup program to write

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VORTELAN"
!define PUBLISHER "The VORTELAN developers"

Name "VORTELAN"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\VORTELAN"
BrandingText "VORTELAN ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "VORTELAN"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "VORTELAN ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}; MIT licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\vortelan.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_LICENSE "${DIST}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; For all users: the Start menu's common folder, and the 64-bit view of the
; machine's registry, where Windows lists 64-bit programs.
Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "VORTELAN"
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the program in its own folder, where it finds its DLLs.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\VORTELAN.lnk" "$INSTDIR\vortelan.exe" "" "$INSTDIR\vortelan.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VORTELAN"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vortelan.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the setup program put there: a folder the user chose that holds
; files of their own keeps them, and then the folder stays too.
Section "Uninstall"
  Delete "$SMPROGRAMS\VORTELAN.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
