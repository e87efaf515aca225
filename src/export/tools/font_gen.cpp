// Build-time generator: writes each given file as a byte array into one C++ source file.
//
//   font_gen <out.cpp> <symbol> <file> [<symbol> <file> ...]
//
// Each symbol becomes `extern const unsigned char <symbol>[]` and `<symbol>_size`, in the
// namespace tamsel::exporter::fonts.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    std::cerr << "usage: font_gen <out.cpp> <symbol> <file> [...]\n";
    return 2;
  }
  std::string out = "// Generated at build time; do not edit.\n#include <cstddef>\n"
                    "namespace tamsel::exporter::fonts {\n";
  static const char* hex = "0123456789abcdef";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    if (!in) {
      std::cerr << "font_gen: cannot read " << argv[i + 1] << "\n";
      return 1;
    }
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    out += "extern const unsigned char " + std::string(argv[i]) + "[];\n";
    out += "const unsigned char " + std::string(argv[i]) + "[] = {\n";
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      auto b = static_cast<unsigned char>(bytes[k]);
      out += "0x";
      out += hex[b >> 4];
      out += hex[b & 15];
      out += (k % 24 == 23) ? ",\n" : ",";
    }
    out += "};\n";
    out += "extern const std::size_t " + std::string(argv[i]) + "_size;\n";
    out += "const std::size_t " + std::string(argv[i]) + "_size = " + std::to_string(bytes.size()) +
           ";\n";
  }
  out += "}  // namespace tamsel::exporter::fonts\n";
  std::ofstream o(argv[1], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
