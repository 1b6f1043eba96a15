# Windows-wide settings of the cross build (cmake/toolchain-mingw-w64-x86_64.cmake).
#
# The header-only libraries come from Debian's packages, as on Linux, but
# their folder /usr/include also holds the build machine's C library headers,
# which must never reach the mingw-w64 compiler. Their headers are copied into
# a folder of the build tree that holds nothing else.
set(_headers ${CMAKE_BINARY_DIR}/windows-headers)
foreach(_item msgpack msgpack.hpp stb)
  if(NOT EXISTS /usr/include/${_item})
    message(FATAL_ERROR "/usr/include/${_item} is missing: run scripts/setup and scripts/setup-windows")
  endif()
  file(COPY /usr/include/${_item} DESTINATION ${_headers})
endforeach()

# cpp-httplib in its header-only form, from Debian's source package
# (scripts/setup-windows); Debian's binary package is a Linux shared library.
set(_httplib ${CMAKE_BINARY_DIR}/windows-deps/install/include/httplib.h)
if(NOT EXISTS ${_httplib})
  message(FATAL_ERROR "${_httplib} is missing: run scripts/setup-windows")
endif()
file(COPY ${_httplib} DESTINATION ${_headers})

add_library(msgpackc-cxx INTERFACE IMPORTED GLOBAL)
target_include_directories(msgpackc-cxx SYSTEM INTERFACE ${_headers})
include_directories(SYSTEM ${_headers})

# Unicode Windows calls wherever a source includes windows.h; no min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)

# The fuzz targets need clang's libFuzzer, which Debian does not build for
# mingw-w64. Of the benchmarks only the conversion one and the transport
# client are built for Windows (bench/CMakeLists.txt): the others speak POSIX
# sockets or start processes.
set(ORVANEL_BUILD_FUZZ OFF CACHE BOOL "" FORCE)
enable_language(RC)

