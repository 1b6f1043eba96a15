// Build step: writes the effect's PiPL resource next to the plug-in module.
//   write_pipl OUTPUT SUPPORT_URL

#include <cstdio>
#include <fstream>
#include <iostream>

#include "orvanel/shell/pipl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_pipl OUTPUT SUPPORT_URL\n";
    return 2;
  }
  const auto bytes = orvanel::shell::build_pipl(argv[2]);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "write_pipl: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
