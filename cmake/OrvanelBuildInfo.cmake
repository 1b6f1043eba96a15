# Identifiers of this build, fixed when the project is configured: the
# commit, the engine client library's own last commit, and the time.
function(orvanel_build_info out_file)
  find_package(Git QUIET)
  set(commit "unknown")
  set(client_commit "unknown")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND out)
      set(commit "${out}")
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h --abbrev=12 -- engine_client
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND out)
      set(client_commit "${out}")
    endif()
  endif()
  execute_process(COMMAND date +%Y-%m-%dT%H:%M:%S.%6N%:z
    OUTPUT_VARIABLE build_time OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT build_time)
    string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%S.%f+00:00" UTC)
  endif()
  set(ORVANEL_BUILD_COMMIT "${commit}")
  set(ORVANEL_CLIENT_COMMIT "${client_commit}")
  set(ORVANEL_BUILD_TIME "${build_time}")
  configure_file(${PROJECT_SOURCE_DIR}/shell/src/build_info.cpp.in ${out_file} @ONLY)
endfunction()
