# orvanel_fuzz_coverage(target): in a fuzz build with clang, the library's
# code reports coverage to the libFuzzer targets that link it. Elsewhere it
# does nothing.
function(orvanel_fuzz_coverage target)
  if(ORVANEL_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES Clang)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# orvanel_fuzz_target(NAME SOURCES a.cpp ... LIBS x y ...)
# In a fuzz build with clang: one libFuzzer executable, also a dependency of
# orvanel_fuzz_targets, so a fuzz build can make them alone. In every build
# with tests: the same sources with a plain main that replays the target's
# corpus (corpus/NAME beside the sources), as the ctest case fuzz_corpus_NAME.
function(orvanel_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(ORVANEL_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES Clang)
    add_executable(${name} ${ARG_SOURCES})
    orvanel_target_warnings(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    if(NOT TARGET orvanel_fuzz_targets)
      add_custom_target(orvanel_fuzz_targets)
    endif()
    add_dependencies(orvanel_fuzz_targets ${name})
  endif()
  if(ORVANEL_BUILD_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_corpus.cpp)
    orvanel_target_warnings(${name}_replay)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} Threads::Threads)
    add_test(NAME fuzz_corpus_${name}
             COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(fuzz_corpus_${name} PROPERTIES LABELS "cpp;fuzz")
  endif()
endfunction()
