# Installation (cmake --install) in the GNUInstallDirs places: the module (ZelPushSource.dll in
# bin/ or ZelPushSource.so in lib/), ZelPushSource.h, zelplay (natively with plot-trace), README,
# LICENSE, CHANGELOG and docs/.
# The installed module and zelplay are stripped, each with its debug information beside it in
# <file>.debug, linked by .gnu_debuglink (gdb finds it there).
#
# Natively also a CMake package and a pkg-config file: ZelPushSource::ZelPushSource is the .so
# (hosts link it and call DllGetClassObject, or load it by $<TARGET_FILE>) with the header; it
# brings ZelPushSource::Platform, the platform layer as a static library with its headers
# (include/ZelPushSource/: ZelPlatform.h, which ZelPushSource.h includes natively), which hosts
# that only load the module through CoCreateInstance can link alone. The module keeps its own
# copy of the platform, local to it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# zel_strip_installed(<target> <destination>): after the target's file is installed in
# <destination>, strips it and keeps its debug information in <file>.debug beside it.
function(zel_strip_installed target destination)
  install(CODE "
    set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${_file}\" \"\${_file}.debug\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded
                            \"--add-gnu-debuglink=\${_file}.debug\" \"\${_file}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  ")
endfunction()

set(ZEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZelPushSource)

# --- the module -------------------------------------------------------------------------------
if(WIN32)
  # A COM server: hosts load the DLL, so no import library is installed.
  install(PROGRAMS $<TARGET_FILE:ZelPushSource> DESTINATION ${CMAKE_INSTALL_BINDIR})
  zel_strip_installed(ZelPushSource ${CMAKE_INSTALL_BINDIR})
else()
  install(TARGETS ZelPushSource EXPORT ZelPushSourceTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  zel_strip_installed(ZelPushSource ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS zel_platform EXPORT ZelPushSourceTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/DirectShow/Platform/include/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZelPushSource)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/ZelPushSource.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# --- zelplay and the documents ------------------------------------------------------------------
install(PROGRAMS $<TARGET_FILE:zelplay> DESTINATION ${CMAKE_INSTALL_BINDIR})
zel_strip_installed(zelplay ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# docs/ beside README.md, which links its pages and pictures (scripts/check-dist checks every link).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
# plot-trace (gnuplot) draws zelplay's --trace files; zelplay --help names it. Natively only.
if(NOT WIN32)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/plot-trace DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The native example host, with the sink filter a native host writes, as the README names it.
  install(FILES ${PROJECT_SOURCE_DIR}/tests/hosts/cpp/posix/Play.cpp
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME native-host.cpp)
endif()

# --- the CMake package and the pkg-config file (native) -------------------------------------------
if(NOT WIN32)
  install(EXPORT ZelPushSourceTargets NAMESPACE ZelPushSource:: DESTINATION ${ZEL_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZelPushSourceConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/ZelPushSourceConfig.cmake
                                INSTALL_DESTINATION ${ZEL_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZelPushSourceConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/ZelPushSourceConfig.cmake
                ${PROJECT_BINARY_DIR}/ZelPushSourceConfigVersion.cmake
          DESTINATION ${ZEL_INSTALL_CMAKEDIR})
  file(RELATIVE_PATH ZEL_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" ZEL_PC_PREFIX "${ZEL_PC_PREFIX}")
  set(ZEL_PC_DL ${CMAKE_DL_LIBS})
  list(TRANSFORM ZEL_PC_DL PREPEND -l)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zelpushsource.pc.in
                 ${PROJECT_BINARY_DIR}/zelpushsource.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zelpushsource.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
