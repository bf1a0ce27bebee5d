@echo off
rem Serves the hymn collection dropped onto this file, or else the carte.hymnes beside it,
rem and opens its page in the browser. Closing this window stops serving.
setlocal DisableDelayedExpansion
set "here=%~dp0"
set "script=%~nx0"
set "dropped=%~1"
setlocal EnableDelayedExpansion
rem Explorer passes a dropped file unquoted when its path has no space, and cmd cuts
rem Psalmi&imne.hymnes at the "&": where cmd gives its whole command line, the file is
rem taken from that, which delayed expansion reads without running what follows an "&".
set "line=!cmdcmdline!"
if defined line (
    set "rest=!line:*%script%=!"
    if not "!rest!"=="!line!" (
        set "rest=!rest:"=!"
        for /f "tokens=* delims= " %%f in ("!rest!") do set "dropped=%%f"
        if "!rest: =!"=="" set "dropped="
    )
)
cd /d "!here!"
if defined dropped (
    "!here!hymnes.exe" serve --open --file "!dropped!"
) else (
    "!here!hymnes.exe" serve --open
)
set "status=!errorlevel!"
if not "!status!"=="0" pause
rem Started by Explorer (cmd /c), end cmd itself, so that it runs nothing cut off at an "&".
if defined line (
    set "tail=!line:*/c =!"
    if not "!tail!"=="!line!" exit !status!
)
exit /b !status!
