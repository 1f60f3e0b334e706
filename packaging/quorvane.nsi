; Quorvane-Setup.exe: installs Quorvane.exe and Zembrale.exe for the current
; user, without administrator rights, into the user's own programs folder,
; where the settings file beside the programs is writable.
;
; The build defines VERSION (x.y.z, the project's), STAGE (the folder with
; the two programs), ICON and OUTFILE.
;
; Silent: "Quorvane-Setup.exe /S" installs with the defaults and starts
; Quorvane again when it was running (or when /START is given);
; "Uninstall.exe /S" removes it and keeps the settings file.

Unicode true
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Sections.nsh

; The hidden main window's class and title, and the settings program's
; window: the installer asks both to close before it replaces their files.
!define MAIN_WINDOW "Quorvane - Vyn"
!define SETTINGS_CLASS "#32770"
!define SETTINGS_WINDOW "Quorvane Settings"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Quorvane"
; Quarter seconds to wait for the programs to end.
!define EXIT_WAIT_TICKS 80

Name "Quorvane"
BrandingText "Quorvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Quorvane"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Quorvane setup"
VIAddVersionKey "LegalCopyright" "The Quorvane developers"

Var wasRunning
Var startAfterSilentInstall

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Quorvane"
!define MUI_FINISHPAGE_RUN_FUNCTION startQuorvane

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks a running Quorvane (and the settings program) to exit by their
; windows and waits until they are gone and their files can be replaced;
; aborts, after the user's last word, when they stay.
!macro END_PROGRAMS prefix
Function ${prefix}endRunningPrograms
    StrCpy $wasRunning 0
    FindWindow $0 "${MAIN_WINDOW}" "${MAIN_WINDOW}"
    ${If} $0 <> 0
        StrCpy $wasRunning 1
        DetailPrint "Asking Quorvane to exit"
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    FindWindow $0 "${SETTINGS_CLASS}" "${SETTINGS_WINDOW}"
    ${If} $0 <> 0
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    ${Do}
        StrCpy $1 0
        ${Do}
            Call ${prefix}programsInUse
            Pop $2
            ${If} $2 == 0
                Return
            ${EndIf}
            Sleep 250
            IntOp $1 $1 + 1
        ${LoopUntil} $1 >= ${EXIT_WAIT_TICKS}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "Quorvane is still running. Choose Exit from its tray icon's menu and close its settings, then Retry." \
            /SD IDCANCEL IDRETRY +2
        Abort "Quorvane is still running."
    ${Loop}
FunctionEnd

; Pushes 1 while a window of the programs is open or a program file in
; the folder cannot be opened for writing (its process has not ended yet).
Function ${prefix}programsInUse
    FindWindow $3 "${MAIN_WINDOW}" "${MAIN_WINDOW}"
    FindWindow $4 "${SETTINGS_CLASS}" "${SETTINGS_WINDOW}"
    ${If} $3 <> 0
    ${OrIf} $4 <> 0
        Push 1
        Return
    ${EndIf}
    ${ForEach} $5 1 2 + 1
        ${If} $5 == 1
            StrCpy $6 "$INSTDIR\Quorvane.exe"
        ${Else}
            StrCpy $6 "$INSTDIR\Zembrale.exe"
        ${EndIf}
        ${If} ${FileExists} $6
            ClearErrors
            FileOpen $7 $6 a
            ${If} ${Errors}
                Push 1
                Return
            ${EndIf}
            FileClose $7
        ${EndIf}
    ${Next}
    Push 0
FunctionEnd
!macroend
!insertmacro END_PROGRAMS ""
!insertmacro END_PROGRAMS "un."

; With the folder as current directory, as the Start-menu shortcut and the
; Run value start it too.
Function startQuorvane
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\Quorvane.exe"'
FunctionEnd

Section "Quorvane" SectionProgram
    SectionIn RO
    Call endRunningPrograms
    SetOutPath "$INSTDIR"
    ; The settings file Quorvane.INI is never written here: an upgrade keeps it.
    File "${STAGE}/Quorvane.exe"
    File "${STAGE}/Zembrale.exe"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Quorvane.lnk" "$INSTDIR\Quorvane.exe" "" "$INSTDIR\Quorvane.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quorvane"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quorvane.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Quorvane developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start Quorvane when Windows starts" SectionStartWithWindows
    WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Quorvane.exe"'
SectionEnd

Section "-Finish"
    ${IfNot} ${SectionIsSelected} ${SectionStartWithWindows}
        Call removeOurRunValue
    ${EndIf}
    ${If} ${Silent}
    ${AndIf} $wasRunning == 1
        StrCpy $startAfterSilentInstall 1
    ${EndIf}
    ${If} ${Silent}
    ${AndIf} $startAfterSilentInstall == 1
        Call startQuorvane
    ${EndIf}
SectionEnd

; Removes the Run value only when it starts this folder's Quorvane.exe: a
; copy elsewhere may have set it for itself.
!macro REMOVE_OUR_RUN_VALUE prefix
Function ${prefix}removeOurRunValue
    ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $0 == '"$INSTDIR\Quorvane.exe"'
    ${OrIf} $0 == "$INSTDIR\Quorvane.exe"
        DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
FunctionEnd
!macroend
!insertmacro REMOVE_OUR_RUN_VALUE ""
!insertmacro REMOVE_OUR_RUN_VALUE "un."

Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/START" $1
    ${IfNot} ${Errors}
        StrCpy $startAfterSilentInstall 1
    ${EndIf}
    ; An upgrade keeps the user's choice: without the Run value (turned off
    ; in the settings program) the box starts unticked.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
        ClearErrors
        ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
        ${If} ${Errors}
            !insertmacro UnselectSection ${SectionStartWithWindows}
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.endRunningPrograms
    Delete "$INSTDIR\Quorvane.exe"
    Delete "$INSTDIR\Zembrale.exe"
    Delete "$SMPROGRAMS\Quorvane.lnk"
    Call un.removeOurRunValue
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} ${FileExists} "$INSTDIR\Quorvane.INI"
        MessageBox MB_YESNO|MB_ICONQUESTION \
            "Keep your settings (Quorvane.INI, with your accounts) for a later installation?" \
            /SD IDYES IDYES keepSettings
        ; With the copy a save that was cut short may have left beside it.
        Delete "$INSTDIR\Quorvane.INI"
        Delete "$INSTDIR\Quorvane.INI.new"
        keepSettings:
    ${EndIf}
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd
