# Every outside library comes from Debian's packages. The Windows build takes them cross-built
# from Debian's source packages (WrenlyDepsWindows.cmake) and uses the system's CNG instead of OpenSSL.
if(WIN32)
  include(WrenlyDepsWindows)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(SQLite3 REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(TAGLIB IMPORTED_TARGET taglib)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(LAME REQUIRED IMPORTED_TARGET lame)
pkg_check_modules(LIBNOTIFY IMPORTED_TARGET libnotify)
if(WRENLY_WITH_WEBKIT)
  pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
endif()

# cpp-httplib: Debian ships it as a compiled library with a pkg-config file.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib::httplib ALIAS PkgConfig::HTTPLIB)

if(WRENLY_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(WRENLY_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(WRENLY_BUILD_BENCH OFF)
  endif()
endif()
