# orvanel_fuzz_coverage(target): in a fuzz build with clang, the library's
# code reports coverage to the libFuzzer targets that link it. Elsewhere it
# does nothing.
function(orvanel_fuzz_coverage target)
  if(ORVANEL_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES Clang)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# orvanel_fuzz_target(NAME SOURCES a.cpp ... LIBS x y ...)
# One libFuzzer executable; every target is also a dependency of
# orvanel_fuzz_targets, so a fuzz build can make them alone.
function(orvanel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvanel_target_warnings(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  if(NOT TARGET orvanel_fuzz_targets)
    add_custom_target(orvanel_fuzz_targets)
  endif()
  add_dependencies(orvanel_fuzz_targets ${name})
endfunction()
