# Helpers every part of the build uses: the sources of a component folder and a static library
# with the project's warnings.

# Sources of a component folder: its own files plus those of its posix/ or windows/ subfolder.
function(zel_glob_sources out dir)
  file(GLOB _common CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB _os CONFIGURE_DEPENDS ${dir}/${ZEL_OS}/*.cpp)
  set(${out} ${_common} ${_os} PARENT_SCOPE)
endfunction()

# zel_library(<name> <sources...>): a static library built with the project's warnings.
function(zel_library name)
  add_library(${name} STATIC ${ARGN})
  zel_warnings(${name})
endfunction()
