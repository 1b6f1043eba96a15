include(GoogleTest)
find_package(GTest REQUIRED)

# orvanel_gtest(NAME SOURCES a.cpp ... LIBS x y ... [LABELS l ...] [PORT_LOCK])
# One GoogleTest executable whose tests are registered with ctest one by one.
# PORT_LOCK puts every test of it under the lock of the engine port, so that
# nothing else that binds 7007 runs at the same time.
function(orvanel_gtest name)
  cmake_parse_arguments(ARG "PORT_LOCK" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvanel_target_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The label list is one property value: its separator must survive being
  # passed on as part of another list.
  set(labels cpp ${ARG_LABELS})
  string(REPLACE ";" "\\;" labels "${labels}")
  set(props LABELS "${labels}" ${ARG_PROPERTIES})
  if(ARG_PORT_LOCK)
    list(APPEND props RESOURCE_LOCK engine_port_7007)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
