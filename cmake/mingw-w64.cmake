# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
# WRENLY_WIN_PREFIX (cache variable or environment) is the folder of the cross-built libraries
# (scripts/windows/libs.sh); it is searched before the toolchain's own folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WRENLY_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${WRENLY_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WRENLY_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${WRENLY_MINGW}-windres)
set(CMAKE_AR /usr/bin/${WRENLY_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${WRENLY_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT WRENLY_WIN_PREFIX AND DEFINED ENV{WRENLY_WIN_PREFIX})
  set(WRENLY_WIN_PREFIX $ENV{WRENLY_WIN_PREFIX})
endif()
set(WRENLY_WIN_PREFIX "${WRENLY_WIN_PREFIX}" CACHE PATH "Cross-built libraries for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRENLY_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${WRENLY_WIN_PREFIX} /usr/${WRENLY_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows binaries run here under Wine (ctest, test discovery), through a launcher that tries a
# start again when Wine itself failed before the program ran (wine-run.sh).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WRENLY_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(WRENLY_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${WRENLY_WINE})
  endif()
endif()
