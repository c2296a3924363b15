#!/usr/bin/env bash
# Builds the Windows program (build-windows.sh) and runs its tests under Wine: the Windows test
# programs through ctest with Wine as the emulator, wrenly.exe's end-to-end test among them. The
# Wine prefix lives in the build folder; one Xvfb display serves the whole run. Any failure to
# build, to start Wine or of a test ends with a non-zero status: nothing is skipped silently.
# Arguments go to ctest (e.g. -R program_win).
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR="${WRENLY_WIN_BUILD_DIR:-build-windows}"

if [ "${WRENLY_WINE_PHASE:-}" != "1" ]; then
  ./build-windows.sh
  export WRENLY_WINE_PHASE=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

export WINEPREFIX="${WINEPREFIX:-$PWD/$BUILD_DIR/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
# No Mono or Gecko installers: the programs need neither, and their prompts would wait for ever.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=$(command -v wine || command -v wine64 || true)
[ -n "$WINE" ] || { echo "test-windows: wine is missing" >&2; exit 1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: initialising the Wine prefix $WINEPREFIX"
  "$WINE" wineboot --init
  wineserver -w  # the new prefix is written out before anything else uses it
  # The program's browser fallback must not start a real browser during the tests.
  "$WINE" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null
  # A crashing test program must end and be reported, not wait behind a crash dialog.
  "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null
fi
# One wine server for the whole run, so each test program starts quickly; stopped on the way out.
# Its background services start now, with their output discarded: started later by a test program
# they would hold that program's output open (and test discovery would wait for it).
wineserver -w  # a server left by the set-up above ends first
wineserver -p
trap 'wineserver -k || true' EXIT
"$WINE" wineboot >/dev/null 2>&1

# Wine must run a Windows program at all before the tests' results mean anything.
"$WINE" "$BUILD_DIR/tests/util/test_util.exe" --gtest_list_tests >/dev/null ||
  { echo "test-windows: Wine cannot run the Windows test programs" >&2; exit 1; }

# Tests that cannot run under Wine, named with their reasons in tests/wine_exclusions.txt.
exclude=$(sed -E '/^[[:space:]]*(#|$)/d; s/[[:space:]]+#.*$//' tests/wine_exclusions.txt | paste -sd'|')
echo "test-windows: left out under Wine:"
grep -vE '^[[:space:]]*(#|$)' tests/wine_exclusions.txt | sed 's/^/  /'

cd "$BUILD_DIR"
ctest --output-on-failure -j "${WRENLY_JOBS:-2}" --timeout 240 ${exclude:+-E "$exclude"} "$@"
