# FFmpeg's libavcodec, libavutil and libswscale (Debian's -dev packages) for the decode library
# zel_decode that the tests and the host tools use as a real MPEG-1 decoder. Never linked into
# the module. Native builds only: the Windows build has no FFmpeg and never looks for it.
#
# ZEL_WITH_FFMPEG: AUTO (default) uses FFmpeg when pkg-config finds it, ON makes its absence a
# configure error (the native preset, so `make test` always decodes), OFF never uses it.
# Sets ZEL_HAVE_FFMPEG and, when true, the imported target PkgConfig::ZelFFmpeg; with the tests
# also ZEL_FFMPEG_PROGRAM, the ffmpeg program that makes their fixtures (empty when missing).

set(ZEL_WITH_FFMPEG AUTO CACHE STRING "Use FFmpeg for the decode library and its tests (AUTO, ON, OFF)")
set_property(CACHE ZEL_WITH_FFMPEG PROPERTY STRINGS AUTO ON OFF)

set(ZEL_HAVE_FFMPEG FALSE)
if(WIN32)
  set(ZEL_FFMPEG_STATUS "not for the Windows build")
elseif(ZEL_WITH_FFMPEG STREQUAL "OFF")
  set(ZEL_FFMPEG_STATUS "off (ZEL_WITH_FFMPEG=OFF)")
else()
  find_package(PkgConfig)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(ZelFFmpeg IMPORTED_TARGET libavcodec libavutil libswscale)
  endif()
  if(ZelFFmpeg_FOUND)
    set(ZEL_HAVE_FFMPEG TRUE)
    set(ZEL_FFMPEG_STATUS "libavcodec ${ZelFFmpeg_libavcodec_VERSION}")
  elseif(ZEL_WITH_FFMPEG STREQUAL "ON")
    message(FATAL_ERROR "ZEL_WITH_FFMPEG=ON but pkg-config finds no libavcodec, libavutil and "
                        "libswscale (scripts/install-deps installs them)")
  else()
    set(ZEL_FFMPEG_STATUS "not found (install libavcodec-dev, libswscale-dev and pkg-config)")
  endif()
endif()
set(ZEL_FFMPEG_PROGRAM "")
if(ZEL_HAVE_FFMPEG AND ZEL_BUILD_TESTS)
  find_program(ZEL_FFMPEG_EXECUTABLE ffmpeg)
  if(ZEL_FFMPEG_EXECUTABLE)
    set(ZEL_FFMPEG_PROGRAM ${ZEL_FFMPEG_EXECUTABLE})
  elseif(ZEL_WITH_FFMPEG STREQUAL "ON")
    message(FATAL_ERROR "ZEL_WITH_FFMPEG=ON but the ffmpeg program, which makes the decoder "
                        "tests' fixtures, is missing (scripts/install-deps installs it)")
  else()
    string(APPEND ZEL_FFMPEG_STATUS "; no ffmpeg program for the test fixtures")
  endif()
endif()
message(STATUS "FFmpeg for zel_decode and its tests: ${ZEL_FFMPEG_STATUS}")
