# Warning flags for every target of the project, applied per target so that
# third-party code found through find_package keeps its own settings.
function(orvanel_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  # Clang checks the locks named in orvanel/platform/thread_annotations.h.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(ORVANEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# orvanel_library(NAME [OBJECT] sources...)
# A library of the project, target orvanel_NAME with the alias orvanel::NAME:
# warnings on, hidden symbols so that nothing but the entry point leaks out of
# the plug-in module, and the folder's include/ and internal/ (when it has
# them) as its include roots.
function(orvanel_library name)
  set(kind STATIC)
  set(sources ${ARGN})
  if(ARGV1 STREQUAL "OBJECT")
    set(kind OBJECT)
    list(POP_FRONT sources)
  endif()
  set(target orvanel_${name})
  add_library(${target} ${kind} ${sources})
  add_library(orvanel::${name} ALIAS ${target})
  orvanel_target_warnings(${target})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  # include/ holds the library's API, the headers other libraries use;
  # internal/ the headers only the library, its program, its tests,
  # benchmarks and fuzz targets need. Both are on the include path of what
  # links the library: that no other library includes an internal/ header is
  # kept by review, not by the build.
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/internal)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  endif()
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
