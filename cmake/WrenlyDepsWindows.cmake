# The outside libraries of the Windows build: static libraries cross-built by
# scripts/windows/libs.sh into WRENLY_WIN_PREFIX (see cmake/mingw-w64.cmake), and zlib from
# Debian's mingw-w64 package. They get the target names the Linux build uses, so the subsystems'
# CMake files stay the same on both.
if(NOT WRENLY_WIN_PREFIX OR NOT EXISTS "${WRENLY_WIN_PREFIX}/.complete")
  message(FATAL_ERROR "The Windows libraries are missing: run scripts/windows/libs.sh and pass its folder as "
                      "WRENLY_WIN_PREFIX (build-windows.sh does both).")
endif()

# The wide-character API everywhere; no min/max macros; no old winsock.h beside Winsock 2.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLite3 REQUIRED)

# wrenly_static_import(<target> <library names> DEFINES ... LIBS ...)
function(wrenly_static_import target names)
  cmake_parse_arguments(ARG "" "" "DEFINES;LIBS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${target}" var)
  find_library(${var}_LIB NAMES ${names} NAMES_PER_DIR REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${${var}_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${WRENLY_WIN_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LIBS}")
endfunction()

set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_library(WRENLY_ZLIB NAMES z REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${WRENLY_ZLIB}")
wrenly_static_import(PkgConfig::PCRE2 pcre2-8 DEFINES PCRE2_STATIC)
wrenly_static_import(PkgConfig::UTF8PROC utf8proc DEFINES UTF8PROC_STATIC)
wrenly_static_import(PkgConfig::LIBZIP zip DEFINES ZIP_STATIC LIBS "${WRENLY_ZLIB};bcrypt;advapi32")
wrenly_static_import(PkgConfig::TAGLIB tag DEFINES TAGLIB_STATIC LIBS "${WRENLY_ZLIB}")
set_property(TARGET SQLite::SQLite3 APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)

# cpp-httplib: the header-only form, on Winsock.
add_library(httplib::httplib INTERFACE IMPORTED)
set_target_properties(httplib::httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${WRENLY_WIN_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

if(WRENLY_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
  include(GoogleTest)
endif()
set(WRENLY_BUILD_BENCH OFF)
