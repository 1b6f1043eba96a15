// Holds a module loaded as a host does while it runs, until its standard
// input ends: the installer's tests install over a module held this way.
//   hold_module PATH    prints "held" once the module is loaded
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_module PATH\n");
    return 2;
  }
  // Loaded as a host loads an effect: mapped as an image, its code ready.
  HMODULE module = ::LoadLibraryExW(argv[1], nullptr, 0);
  if (module == nullptr) {
    std::fprintf(stderr, "LoadLibraryExW failed: %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  ::FreeLibrary(module);
  return 0;
}
