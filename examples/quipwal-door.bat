@echo off
rem quipwal-door.bat - the sysop's door script for quipwal on a DOS-style BBS.
rem
rem Your BBS runs this batch file once per call instead of the door itself:
rem
rem   quipwal-door.bat NODE DROPDIR [SWITCH]
rem
rem   NODE     the node number (1, 2, ...); becomes the door's /N switch
rem   DROPDIR  the directory where the BBS wrote DOOR.SYS or DORINFOn.DEF;
rem            becomes the door's /D switch
rem   SWITCH   one more switch for the door, e.g. /L for a local test
rem
rem What it does:
rem   1. goes into the node's own directory (%QUIPWAL_HOME%\NODE<NODE>), which
rem      holds that node's QUIPWAL.CFG, list file and post script, so that
rem      two nodes never write each other's files;
rem   2. fetches the current list with curl into a temporary file there and
rem      copies it over the list file only when the download worked (a failed
rem      download keeps the old list);
rem   3. deletes an old post script, then runs the door;
rem   4. when the caller added a one-liner the door has left the post script:
rem      it is run in a second command interpreter (its last line is "exit",
rem      which would otherwise end this batch file too) and deleted afterwards,
rem      so that a later caller who only quits cannot post it again.
rem
rem The post script's name (QUIPWAL.CFG line 6) must end in .BAT here, so the
rem door writes the batch form: "curl.exe -u user:password ...". That form
rem carries the service password on curl's command line, where other programs
rem running on the same machine can see it while curl runs.
rem
rem Settings: SET them before calling this file (or edit the defaults below).
rem   QUIPWAL_HOME      base directory of the node directories [C:\QUIPWAL]
rem   QUIPWAL_BIN       the door program [QUIPWAL.EXE]
rem   QUIPWAL_LIST_URL  where the list comes from
rem                     [http://quipwall.example.net/api/quipwall.xml]
rem   QUIPWAL_LIST      the list file, as in QUIPWAL.CFG line 5 [ONELINERS.XML]
rem   QUIPWAL_POST      the post script, as in QUIPWAL.CFG line 6 [POSTQUIP.BAT]

if "%1"=="" goto usage
if "%2"=="" goto usage
if "%QUIPWAL_HOME%"=="" set QUIPWAL_HOME=C:\QUIPWAL
if "%QUIPWAL_BIN%"=="" set QUIPWAL_BIN=QUIPWAL.EXE
if "%QUIPWAL_LIST_URL%"=="" set QUIPWAL_LIST_URL=http://quipwall.example.net/api/quipwall.xml
if "%QUIPWAL_LIST%"=="" set QUIPWAL_LIST=ONELINERS.XML
if "%QUIPWAL_POST%"=="" set QUIPWAL_POST=POSTQUIP.BAT

rem 1. The node's own directory (cd /d also changes the drive under cmd.exe;
rem    under plain DOS change the drive first and use "cd" alone).
cd /d %QUIPWAL_HOME%\NODE%1
if not exist QUIPWAL.CFG goto nocfg

rem 2. The current list: download to LIST.TMP, copy over the list on success.
if exist LIST.TMP del LIST.TMP
curl.exe -f -s -S --max-time 30 -o LIST.TMP %QUIPWAL_LIST_URL%
if errorlevel 1 goto keeplist
if not exist LIST.TMP goto keeplist
copy /y LIST.TMP %QUIPWAL_LIST% > nul
:keeplist
if exist LIST.TMP del LIST.TMP

rem 3. The door, with no post script of an earlier call lying around.
if exist %QUIPWAL_POST% del %QUIPWAL_POST%
%QUIPWAL_BIN% /N%1 /D%2 %3

rem 4. The post, if the caller added a one-liner; then the script goes.
if not exist %QUIPWAL_POST% goto done
%COMSPEC% /c %QUIPWAL_POST%
del %QUIPWAL_POST%
goto done

:usage
echo usage: quipwal-door.bat NODE DROPDIR [SWITCH]
goto done

:nocfg
echo quipwal-door.bat: no QUIPWAL.CFG in %QUIPWAL_HOME%\NODE%1

:done
