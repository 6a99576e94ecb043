# What the MinGW-w64 toolchain files share (posix thread model): the compilers of the target
# named by ZEL_MINGW_TARGET (x86_64-w64-mingw32, i686-w64-mingw32) and its system root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${ZEL_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEL_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZEL_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
