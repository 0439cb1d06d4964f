// The settings file as start-up reads it, over arbitrary bytes and an arbitrary VELTO__
// overlay: loading never crashes, hangs or leaks, only a file over the size cap is refused as
// unreadable, and whatever loads (migrated, repaired or fallen back to defaults) saves and
// loads back to the same settings with no warning.
//
// Input: the file's bytes, then after a NUL the environment's "NAME=value" entries,
// NUL-separated. File bytes that start with \x01 are a pattern, so that small inputs reach
// deep nesting, large values and the size cap:
//   \x01 count \x01 head \x01 open \x01 middle \x01 close \x01 tail
// stands for head, `open` count times, middle, `close` count times, tail.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "velto_base/logging/filter.hpp"
#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/config/config_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = velto_core::config;

using velto_base::testing::fuzz_fail;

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
    if (::mkdtemp(tmpl.data()) == nullptr) fuzz_fail("no temporary folder", tmpl);
    velto_base::logging::install_filter(*velto_base::logging::Filter::parse("off"));
    return fs::path(tmpl);
  }()};
  return dir.path;
}

// A pattern's file; other bytes as they are. Never much larger than the size cap.
std::string expand(std::string_view file) {
  if (!file.starts_with('\x01')) return std::string(file);
  std::vector<std::string_view> parts;
  std::string_view rest = file.substr(1);
  for (int i = 0; i < 5; ++i) {
    const auto at = rest.find('\x01');
    if (at == std::string_view::npos) return std::string(file);
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  parts.push_back(rest);
  std::size_t count = 0;
  for (char c : parts[0]) {
    if (c < '0' || c > '9') return std::string(file);
    count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(c - '0'), cfg::kMaxConfigBytes + 1);
  }
  const std::size_t limit = cfg::kMaxConfigBytes + 64;
  std::string out(parts[1]);
  const auto repeat = [&](std::string_view unit) {
    for (std::size_t i = 0; i < count && !unit.empty() && out.size() < limit; ++i) out += unit;
  };
  repeat(parts[2]);
  out += parts[3];
  repeat(parts[4]);
  out += parts[5];
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz_fail("could not write", path.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string file = expand(input.substr(0, nul));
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
  // A regular file is unreadable only for its size; a larger one is never read.
  const auto* unusable = loaded.write_refusal ? std::get_if<cfg::ConfigUnusable>(&*loaded.write_refusal) : nullptr;
  const bool file_refused = unusable && unusable->source == cfg::ConfigUnusable::Source::File;
  if (file_refused != (file.size() > cfg::kMaxConfigBytes)) fuzz_fail("the size cap was not kept", loaded.warning.value_or(""));
  // A newer file, or one the session could not read, is never written over.
  if (loaded.write_refusal) return 0;

  const fs::path saved = folder() / "saved.json";
  const std::string text = cfg::config_text(loaded.config);
  // Settings that would not fit the cap as a file are refused, so that no save makes a file
  // the next start cannot read.
  auto ok = cfg::save_config(saved, loaded.config, std::nullopt);
  if (ok.has_value() == (text.size() > cfg::kMaxConfigBytes)) {
    fuzz_fail("only settings over the size cap are refused", ok ? std::string("saved") : ok.error().message());
  }
  if (!ok) return 0;
  const cfg::LoadedConfig again = cfg::load_config(saved, {});
  if (again.write_refusal) fuzz_fail("the saved file is refused", text);
  if (again.warning) fuzz_fail("the saved file loads with a warning", *again.warning + "\n" + text);
  if (!(again.config == loaded.config)) fuzz_fail("the saved file loads to other settings", text + "\n" + cfg::config_text(again.config));
  return 0;
}
