; The Windows setup program: installs the assembled folder for all users into
; Program Files\VORTELAN (or where the last install went), with a Start-menu
; shortcut, a desktop one if asked for, and an entry in Add/Remove Programs,
; and writes an uninstaller that takes all of it away again. Neither replaces
; nor removes a file while the installed VORTELAN runs: each asks it to close
; first. /S does either silently.
; A 64-bit program, as is everything it installs.
;
; scripts/windows-setup compiles it with makensis, defining
;   VERSION   the version record's text (VORTELAN_VERSION_TEXT)
;   VERSION4  the same as four numbers (VORTELAN_VERSION)
;   PUBLISHER, CONTACT, HOMEPAGE, COPYRIGHT   the project's record
;   DIST      the folder to install
;   FILES     an include file of the folder's File lines
;   UNFILES   an include file of the Delete and RMDir lines that undo them
;   SIZE_KB   the installed size, for Add/Remove Programs
;   ICON      the program's .ico
;   WELCOME_BITMAP   the Welcome and Finish pages' picture
;   DESCRIBE_UNINSTALLER   a command that gives the uninstaller its own
;             description, run on it as %1
;   OUTFILE   the setup program to write

Unicode true
Target amd64-unicode
ManifestDPIAware true
ManifestSupportedOS Win10
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VORTELAN"
; The program's window, as Windows lists it.
!define WINDOW_TITLE "VORTELAN.EXE"
; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
!define PROCESS_WAIT_AND_NAME 0x00101000
; How long a program asked to close is given, in milliseconds.
!define CLOSE_WAIT_MS 5000
; The user's own Music folder, where the user's songs are: shortcuts start
; the program there, never in its own folder. Windows expands the variable
; when the shortcut starts, for whichever user starts it.
!define START_FOLDER "%USERPROFILE%\Music"

Name "VORTELAN"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\VORTELAN"
; A reinstall or an upgrade goes where the last install went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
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
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"
; The uninstaller is written from the same program: this gives it its own
; description before it is stored in the setup program.
!uninstfinalize '${DESCRIBE_UNINSTALLER} "%1"'

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "Setup will install VORTELAN ${VERSION}, a small audio player, for all users of this computer.$\r$\n$\r$\nIf VORTELAN is running, Setup asks it to close before it replaces its files.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The MIT licence asks nothing of a user: it is shown, not agreed to.
!define MUI_PAGE_HEADER_TEXT "Licence"
!define MUI_PAGE_HEADER_SUBTEXT "VORTELAN is free software."
!define MUI_LICENSEPAGE_TEXT_TOP "VORTELAN is yours to use, copy and share under the MIT licence:"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The libraries it comes with keep their own licences, listed in THIRD-PARTY-NOTICES.txt in its folder. Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${DIST}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromShortcut
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The folder whose program must not run, and the install that was there.
Var Folder
Var OldFolder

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

; Asks every VORTELAN started from $Folder to close, as its close button
; does, and gives each a few seconds; $R0 counts those still running. A
; window of that title whose program cannot be named is taken for ours.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
  StrCpy $R0 0
  StrCpy $R1 0
  next_window:
    FindWindow $R1 "" "${WINDOW_TITLE}" 0 $R1
    ${If} $R1 == 0
      Return
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R1, *i .R2)'
    System::Call 'kernel32::OpenProcess(i ${PROCESS_WAIT_AND_NAME}, i 0, i R2) p .R3'
    ${If} $R3 == 0
      Goto next_window
    ${EndIf}
    StrCpy $R4 ""
    System::Call 'kernel32::QueryFullProcessImageNameW(p R3, i 0, w .R4, *i ${NSIS_MAX_STRLEN}) i .R5'
    ${If} $R5 != 0
    ${AndIf} $R4 != "$Folder\vortelan.exe"
      System::Call 'kernel32::CloseHandle(p R3)'
      Goto next_window
    ${EndIf}
    System::Call 'user32::PostMessageW(p R1, i ${WM_CLOSE}, p 0, p 0)'
    System::Call 'kernel32::WaitForSingleObject(p R3, i ${CLOSE_WAIT_MS}) i .R5'
    System::Call 'kernel32::CloseHandle(p R3)'
    ${If} $R5 == 0
      ; Closed: its window is gone, so the search starts again.
      StrCpy $R1 0
    ${Else}
      IntOp $R0 $R0 + 1
    ${EndIf}
    Goto next_window
FunctionEnd

; Returns once no VORTELAN of $Folder runs. One that does not close stops
; the setup program or the uninstaller before it has changed anything: an
; interactive run says so and offers to try again, a silent one exits with 2.
; A program still running holds its file open, window or none (one that is
; starting, or hidden): that is asked of the file itself last.
Function ${un}EnsureClosed
  retry:
    Call ${un}CloseRunning
    ${If} $R0 == 0
    ${AndIf} ${FileExists} "$Folder\vortelan.exe"
      ClearErrors
      FileOpen $R6 "$Folder\vortelan.exe" a
      ${If} ${Errors}
        StrCpy $R0 1
      ${Else}
        FileClose $R6
      ${EndIf}
    ${EndIf}
    ${If} $R0 != 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "VORTELAN is running from $Folder and did not close.$\r$\n$\r$\nClose VORTELAN and press Retry." /SD IDCANCEL IDRETRY retry
      SetErrorLevel 2
      Abort "VORTELAN is still running; nothing was changed."
    ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

; Started through the Start-menu shortcut, by Windows' shell: in the user's
; Music folder as the shortcut says, and as the user rather than as the
; administrator the setup program runs as.
Function StartFromShortcut
  Exec '"$WINDIR\explorer.exe" "$SMPROGRAMS\VORTELAN.lnk"'
FunctionEnd

Section "VORTELAN" SecProgram
  SectionIn RO
  ReadRegStr $OldFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $Folder $INSTDIR
  Call EnsureClosed
  ${If} $OldFolder != ""
  ${AndIf} $OldFolder != $INSTDIR
    StrCpy $Folder $OldFolder
    Call EnsureClosed
  ${EndIf}
  ; The last install is taken away by its own uninstaller, run where it
  ; lies, so that a file this version no longer has does not stay behind and
  ; a move to another folder leaves nothing in the old one.
  ${If} $OldFolder != ""
  ${AndIf} ${FileExists} "$OldFolder\uninstall.exe"
    ExecWait '"$OldFolder\uninstall.exe" /S _?=$OldFolder' $R0
    ${If} $R0 != 0
      SetErrorLevel 2
      Abort "The VORTELAN installed in $OldFolder could not be removed."
    ${EndIf}
    Delete "$OldFolder\uninstall.exe"
    RMDir "$OldFolder"
  ${EndIf}

  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program finds its DLLs beside itself wherever it starts.
  StrCpy $OUTDIR "${START_FOLDER}"
  CreateShortcut "$SMPROGRAMS\VORTELAN.lnk" "$INSTDIR\vortelan.exe" "" "$INSTDIR\vortelan.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VORTELAN"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vortelan.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLUpdateInfo" "${HOMEPAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "mailto:${CONTACT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Contact" "${CONTACT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Readme" "$INSTDIR\README.txt"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  StrCpy $OUTDIR "${START_FOLDER}"
  CreateShortcut "$DESKTOP\VORTELAN.lnk" "$INSTDIR\vortelan.exe" "" "$INSTDIR\vortelan.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The player, its libraries and their licences, and VORTELAN in the Start menu."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "VORTELAN on the desktop of every user."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Only what the setup program put there: a folder the user chose that holds
; files of their own keeps them, and then the folder stays too.
Section "Uninstall"
  StrCpy $Folder $INSTDIR
  Call un.EnsureClosed
  Delete "$SMPROGRAMS\VORTELAN.lnk"
  Delete "$DESKTOP\VORTELAN.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
