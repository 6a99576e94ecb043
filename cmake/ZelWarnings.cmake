# Warning flags shared by every target of the project; warnings are errors on both targets.
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                         -Wno-unused-parameter -Wno-missing-field-initializers -Werror)
endfunction()
