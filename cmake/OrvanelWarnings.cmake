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

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in
# name order: each holds the tests, benchmarks or fuzz targets of one
# subsystem, so adding one needs no edit here.
function(orvanel_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
