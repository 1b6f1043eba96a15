# The parts of the project that build for Windows so far: the platform layer
# and its tests. The top-level list includes this instead of its own folders
# when it is configured with the mingw-w64 toolchain.
add_subdirectory(platform)
if(ORVANEL_BUILD_TESTS)
  enable_testing()
  include(OrvanelTesting)
  add_subdirectory(tests/platform)
endif()
