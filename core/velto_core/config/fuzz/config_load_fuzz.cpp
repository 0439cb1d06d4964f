// The settings file as start-up reads it, over arbitrary bytes and an arbitrary VELTO__
// overlay: loading never crashes, hangs or leaks, and whatever loads (migrated, repaired or
// fallen back to defaults) saves and loads back to the same settings with no warning.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "velto_base/logging/filter.hpp"
#include "velto_core/config/config_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = velto_core::config;

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// A private folder in memory where there is one: every save flushes to disk.
const fs::path& folder() {
  // Removed when the run ends; a crash leaves it for a look.
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder dir{[] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "velto-config-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fail("no temporary folder", tmpl);
    velto_base::logging::install_filter(*velto_base::logging::Filter::parse("off"));
    return fs::path(tmpl);
  }()};
  return dir.path;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("could not write", path.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The file's bytes, then after a NUL the environment's "NAME=value" entries, NUL-separated.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view file = input.substr(0, nul);
  cfg::Environment environment;
  if (nul != std::string_view::npos) {
    std::string_view rest = input.substr(nul + 1);
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      environment.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  const fs::path path = folder() / "config.json";
  write_file(path, file);
  const cfg::LoadedConfig loaded = cfg::load_config(path, environment);
  // A newer file is never written over; the session runs on defaults.
  if (loaded.write_refusal) return 0;

  const fs::path saved = folder() / "saved.json";
  if (auto ok = cfg::save_config(saved, loaded.config, std::nullopt); !ok) fail("what loaded does not save", ok.error().message());
  const cfg::LoadedConfig again = cfg::load_config(saved, {});
  const std::string text = cfg::config_text(loaded.config);
  if (again.write_refusal) fail("the saved file reads as too new", text);
  if (again.warning) fail("the saved file loads with a warning", *again.warning + "\n" + text);
  if (!(again.config == loaded.config)) fail("the saved file loads to other settings", text + "\n" + cfg::config_text(again.config));
  return 0;
}
