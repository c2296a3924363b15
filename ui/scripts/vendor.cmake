# Installs the pinned npm packages of the interface (npm ci) when node_modules is missing or
# the lock file changed since the last install, then copies the three vendor scripts that the
# service serves into the build folder's vendor/ folder.
#   cmake -DUI_DIR=<ui source folder> -DOUT_DIR=<build folder>/vendor -DNPM=<npm> -P vendor.cmake
cmake_minimum_required(VERSION 3.25)

set(lock_file "${UI_DIR}/package-lock.json")
set(stamp "${UI_DIR}/node_modules/.wrenly-lock-sha256")
file(SHA256 "${lock_file}" lock_hash)

# Two build folders may share one source tree: install under a lock.
string(SHA256 dir_hash "${UI_DIR}")
string(SUBSTRING "${dir_hash}" 0 16 dir_hash)
set(lock_path "$ENV{TMPDIR}")
if(NOT lock_path)
  set(lock_path "/tmp")
endif()
file(LOCK "${lock_path}/wrenly-ui-npm-${dir_hash}.lock" GUARD PROCESS TIMEOUT 900)

set(installed_hash "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed_hash)
  string(STRIP "${installed_hash}" installed_hash)
endif()
if(NOT EXISTS "${UI_DIR}/node_modules/wavesurfer.js/package.json" OR NOT installed_hash STREQUAL lock_hash)
  message(STATUS "Installing the interface's npm packages (npm ci)")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (${rc})")
  endif()
  file(WRITE "${stamp}" "${lock_hash}\n")
endif()

set(dist "${UI_DIR}/node_modules/wavesurfer.js/dist")
file(MAKE_DIRECTORY "${OUT_DIR}/plugins")
foreach(f wavesurfer.min.js plugins/regions.min.js plugins/spectrogram.min.js)
  if(NOT EXISTS "${dist}/${f}")
    message(FATAL_ERROR "The wavesurfer.js package has no dist/${f}")
  endif()
  file(COPY_FILE "${dist}/${f}" "${OUT_DIR}/${f}" ONLY_IF_DIFFERENT)
endforeach()
