// Build step: compresses the interface's files into the program's asset table (Brotli, one
// stream each), keeps the policy hashes beside them, and draws the program's icons.
// Usage: velto_asset_gen <the interface's build output> <bridge script> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& data) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(out_size);
  return out;
}

std::string csp_hash(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// The program's mark: a dark rounded square with five bars of a sound wave.
std::vector<std::uint8_t> draw_icon(int n) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
  const double s = n / 64.0;
  auto cover_rrect = [&](double x0, double y0, double x1, double y1, double r, double x, double y) {
    double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    double d = std::hypot(x - cx, y - cy) - r;
    return std::clamp(0.5 - d, 0.0, 1.0);
  };
  struct Bar { double x, y, w, h; };
  const Bar bars[] = {{14, 26, 6, 12}, {23, 18, 6, 28}, {32, 12, 6, 40}, {41, 20, 6, 24}, {50, 27, 4, 10}};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = (j + 0.5), y = (i + 0.5);
      double bg = cover_rrect(2 * s, 2 * s, 62 * s, 62 * s, 14 * s, x, y);
      double fg = 0;
      for (const auto& b : bars) {
        fg = std::max(fg, cover_rrect(b.x * s, b.y * s, (b.x + b.w) * s, (b.y + b.h) * s, b.w / 2 * s, x, y));
      }
      const double r = 20 + (250 - 20) * fg, g = 22 + (247 - 22) * fg, bl = 25 + (239 - 25) * fg;
      std::uint8_t* p = &px[(static_cast<std::size_t>(i) * n + j) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(r));
      p[1] = static_cast<std::uint8_t>(std::lround(g));
      p[2] = static_cast<std::uint8_t>(std::lround(bl));
      p[3] = static_cast<std::uint8_t>(std::lround(bg * 255));
    }
  }
  return px;
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string encode_png(const std::vector<std::uint8_t>& rgba, int n) {
  std::string raw;
  for (int i = 0; i < n; ++i) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(i) * n * 4]), static_cast<std::size_t>(n) * 4);
  }
  uLongf zsize = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zsize, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zsize, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  z.resize(zsize);
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(n));
  put32(ihdr, static_cast<std::uint32_t>(n));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

void bytes(std::ostream& o, const std::string& data) {
  o << "{";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 24 == 0) o << "\n  ";
    o << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ",";
  }
  o << "\n}";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n\"\n\"";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: velto_asset_gen <the interface's build output> <bridge script> <output .cpp> [<icon folder>]\n";
    return 2;
  }
  try {
    const fs::path web = argv[1];
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(web)) {
      if (!e.is_regular_file()) continue;
      // Only a build's output is embedded; a package folder means the sources were given.
      for (const auto& part : fs::relative(e.path(), web)) {
        if (part == "node_modules") throw std::runtime_error(e.path().string() + " is not build output");
      }
      files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    const std::string bridge = read_file(argv[2]);
    std::ostringstream o;
    o << "// Generated by velto_asset_gen from the interface's build output; do not edit.\n"
         "#include \"velto_app_lib/context/embedded_assets.hpp\"\n\n"
         "namespace velto_app_lib::context {\nnamespace {\n";
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string data = read_file(files[i]);
      std::string key = "/" + fs::relative(files[i], web).generic_string();
      if (key.ends_with(".html") && (data.find("<script>") != std::string::npos || data.find("<style") != std::string::npos)) {
        throw std::runtime_error(key + " holds inline script or style, which the policy would refuse");
      }
      const std::string z = brotli(data);
      o << "const unsigned char kFile" << i << "[] = ";
      bytes(o, z);
      o << ";\n";
      entries.emplace_back(key, z.size(), data.size());
    }
    const std::vector<std::uint8_t> icon256 = draw_icon(256);
    const std::vector<std::uint8_t> icon64 = draw_icon(64);
    o << "const unsigned char kTrayPng[] = ";
    bytes(o, encode_png(icon64, 64));
    o << ";\nconst unsigned char kWindowIcon[] = ";
    bytes(o, std::string(icon256.begin(), icon256.end()));
    o << ";\nconst EmbeddedFile kFiles[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& [key, zsize, size] = entries[i];
      o << "  {" << cpp_string(key) << ", {kFile" << i << ", " << zsize << "}, " << size << "},\n";
    }
    o << "};\n}  // namespace\n\n"
         "std::span<const EmbeddedFile> embedded_files() { return kFiles; }\n"
         "std::string_view bridge_script() { return "
      << cpp_string(bridge) << ";\n}\n"
      << "std::string_view bridge_script_hash() { return \"" << csp_hash(bridge) << "\"; }\n"
      << "std::span<const unsigned char> tray_base_png() { return kTrayPng; }\n"
      << "std::span<const unsigned char> window_icon_rgba() { return kWindowIcon; }\n"
      << "}  // namespace velto_app_lib::context\n";
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << o.str();
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[3]);
    // The same picture as files, for the desktop's icon theme of an installed program.
    if (argc == 5) {
      const fs::path icons = argv[4];
      fs::create_directories(icons);
      for (const auto& [size, pixels] : {std::pair{64, &icon64}, std::pair{256, &icon256}}) {
        const fs::path file = icons / ("ai.velto.app-" + std::to_string(size) + ".png");
        std::ofstream png(file, std::ios::binary | std::ios::trunc);
        png << encode_png(*pixels, size);
        if (!png.flush()) throw std::runtime_error("cannot write " + file.string());
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "velto_asset_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
