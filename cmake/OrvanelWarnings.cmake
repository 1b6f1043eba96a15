# Warning flags for every target of the project, applied per target so that
# third-party code found through find_package keeps its own settings.
function(orvanel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  if(ORVANEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A library of the project: warnings on, hidden symbols so that nothing but
# the entry point leaks out of the plug-in module.
function(orvanel_library target)
  add_library(${target} STATIC ${ARGN})
  orvanel_target_warnings(${target})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
