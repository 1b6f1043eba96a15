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
  set(props ${ARG_PROPERTIES})
  if(ARG_PORT_LOCK)
    list(APPEND props RESOURCE_LOCK engine_port_7007)
  endif()
  if(WIN32)
    # Under Wine, inside the run's persistent Wine servers (tests/CMakeLists.txt).
    list(APPEND props FIXTURES_REQUIRED wine_servers)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
    PROPERTIES LABELS cpp ${props})
  # A property whose value is a list does not survive the discovery's own
  # PROPERTIES (CMake 3.25 writes "LABELS cpp windows", which gives one
  # label and a stray property): the labels are set on the discovered tests
  # by a file that ctest reads after the discovery's.
  if(ARG_LABELS)
    set(labels cpp ${ARG_LABELS})
    set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  endif()
endfunction()
