/*
 * Answers process, machine and graphics queries by parsing the text files under the three roots,
 * afresh on each call; only the clock tick and page size are kept from construction. File text
 * goes through read_file, is split and trimmed, and parse_number then accepts a number whole or
 * gives nothing. Data that is missing or malformed leads to an absent value, a skipped entry or an
 * untouched default, not to an error for the caller.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "velto_base/text/utf8.hpp"
#include "velto_platform/process/linux_process_info.hpp"

namespace velto_platform::process {
namespace {

namespace fs = std::filesystem;

// Reads to end of file rather than by size, since /proc files report a size of zero. An empty file
// gives an empty string, not nullopt.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// The /proc and /sys files are ASCII syntaxes.
using velto_base::text::trim_ascii;

// Succeeds only when the whole text is the number: "0-HDMI-A-1", an empty string, a leading blank
// or a value too large for T all give nullopt.
template <class T>
std::optional<T> parse_number(std::string_view s, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The fields of /proc/<pid>/stat after the command name, which sits in parentheses and may
// itself hold blanks and parentheses.
struct Stat {
  std::string comm;
  std::vector<std::string_view> rest;  // rest[0] is field 3 (state)
  std::string text;
};

std::optional<Stat> read_stat(const fs::path& dir) {
  auto text = read_file(dir / "stat");
  if (!text) return std::nullopt;
  Stat st;
  st.text = std::move(*text);
  const auto open = st.text.find('(');
  // The last ')' ends the name, so "42 (odd) (name) S 1" gives "odd) (name" and the fields start
  // at "S".
  const auto close = st.text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  st.comm = st.text.substr(open + 1, close - open - 1);
  std::string_view tail(st.text);
  tail.remove_prefix(close + 1);
  while (!tail.empty()) {
    tail = trim_ascii(tail);
    if (tail.empty()) break;
    const auto sp = tail.find(' ');
    st.rest.push_back(tail.substr(0, sp));
    if (sp == std::string_view::npos) break;
    tail.remove_prefix(sp + 1);
  }
  return st;
}

// Field n of /proc/<pid>/stat (1-based, as proc(5) counts).
std::optional<std::uint64_t> stat_field(const Stat& st, std::size_t n) {
  // Fields 1 and 2 are not in rest, so field 14 is rest[11]. A negative field gives nullopt too,
  // as the parse is unsigned.
  if (n < 3 || n - 3 >= st.rest.size()) return std::nullopt;
  return parse_number<std::uint64_t>(st.rest[n - 3]);
}

// The kernel cuts names to 15 bytes; the first word of the command line has the whole one.
std::string full_name(const fs::path& dir, const std::string& comm) {
  // A shorter name cannot have been cut, which saves reading the command line.
  if (comm.size() < 15) return comm;
  auto cmdline = read_file(dir / "cmdline");
  if (!cmdline || cmdline->empty()) return comm;
  // Arguments are separated by null bytes, so c_str() makes the view stop after the first one.
  std::string_view argv0(cmdline->c_str());
  const auto slash = argv0.rfind('/');
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  // A process can rewrite its command line, so the longer name counts only if it continues the
  // kernel's: "WebKitWebProces" becomes "WebKitWebProcess".
  if (argv0.size() > comm.size() && argv0.starts_with(comm)) return std::string(argv0);
  return comm;
}

// An unknown vendor gives an empty name, and describe then shows the ids without one.
std::string vendor_name(std::uint32_t vendor) {
  switch (vendor) {
    case 0x10de: return "NVIDIA";
    case 0x1002: return "AMD";
    case 0x8086: return "Intel";
    case 0x1af4: return "Virtio";
    case 0x15ad: return "VMware";
    case 0x1234: return "QEMU";
    case 0x5143: return "Qualcomm";
    default: return {};
  }
}

bool is_software_driver(std::string_view driver) {
  constexpr std::string_view kSoftware[] = {"simpledrm", "simplefb", "efifb", "ofdrm", "vkms", "vgem"};
  return std::find(std::begin(kSoftware), std::end(kSoftware), driver) != std::end(kSoftware);
}

std::optional<std::uint32_t> read_hex_id(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto v = trim_ascii(*text);
  // from_chars takes no "0x" even in base 16, while sysfs writes ids like "0x1002".
  if (v.starts_with("0x")) v.remove_prefix(2);
  return parse_number<std::uint32_t>(v, 16);
}

class LinuxProcessInfo final : public ProcessInfo {
 public:
  explicit LinuxProcessInfo(LinuxRoots roots) : roots_(std::move(roots)) {
    const long tck = sysconf(_SC_CLK_TCK);
    ticks_ = tck > 0 ? static_cast<std::uint64_t>(tck) : 100;
    const long page = sysconf(_SC_PAGESIZE);
    page_ = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  }

  std::uint32_t current_pid() const override { return static_cast<std::uint32_t>(::getpid()); }

  // Gives nullopt when the process is gone or one of the four fields cannot be read, never a
  // partial result.
  std::optional<ProcessUsage> usage(std::uint32_t pid) override {
    auto st = read_stat(roots_.proc / std::to_string(pid));
    if (!st) return std::nullopt;
    auto utime = stat_field(*st, 14), stime = stat_field(*st, 15), rss = stat_field(*st, 24);
    auto start = stat_field(*st, 22);
    if (!utime || !stime || !rss || !start) return std::nullopt;
    // Multiplying before dividing keeps the part below a second: 255 ticks at 100 per second give
    // 2550 ms, not 2000. rss counts pages, and the start time stays in ticks.
    return ProcessUsage{*rss * page_, (*utime + *stime) * 1000 / ticks_, *start};
  }

  std::vector<ProcessEntry> processes() override {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing; an error ends the
    // loop, and what was listed so far is returned.
    for (fs::directory_iterator it(roots_.proc, ec), end; !ec && it != end; it.increment(ec)) {
      const auto pid = parse_number<std::uint32_t>(it->path().filename().string());
      if (!pid) continue;
      auto st = read_stat(it->path());
      if (!st) continue;  // ended while we listed
      ProcessEntry e;
      e.pid = *pid;
      // Parent 0 means there is no parent process, as for pid 1, so the field stays empty.
      if (auto ppid = stat_field(*st, 4); ppid && *ppid != 0) e.parent = static_cast<std::uint32_t>(*ppid);
      e.name = full_name(it->path(), st->comm);
      out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
  }

  MachineSnapshot machine() override {
    MachineSnapshot m;
    if (auto cpuinfo = read_file(roots_.proc / "cpuinfo")) {
      std::istringstream in(*cpuinfo);
      std::string line;
      while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto key = trim_ascii(std::string_view(line).substr(0, colon));
        const auto value = trim_ascii(std::string_view(line).substr(colon + 1));
        // Each "processor" line opens an entry, so a processor without a model name still counts,
        // with an empty name.
        if (key == "processor") {
          m.cpu_names.emplace_back();
        } else if (key == "model name" && !m.cpu_names.empty()) {
          m.cpu_names.back() = std::string(value);
        }
      }
    }
    if (auto meminfo = read_file(roots_.proc / "meminfo")) {
      std::istringstream in(*meminfo);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        auto v = trim_ascii(std::string_view(line).substr(9));
        // "MemTotal:       16337212 kB" is cut to "16337212" and gives 16729305088 bytes, as the
        // kernel's kB is 1024 bytes.
        if (v.ends_with("kB")) v = trim_ascii(v.substr(0, v.size() - 2));
        if (auto kb = parse_number<std::uint64_t>(v)) m.total_memory_bytes = *kb * 1024;
        break;
      }
    }
    m.os_version = os_version();
    return m;
  }

  std::vector<GpuDevice> gpu_devices(std::size_t limit) override {
    std::vector<std::pair<unsigned, fs::path>> cards;
    std::error_code ec;
    for (fs::directory_iterator it(roots_.sys_drm, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (!name.starts_with("card")) continue;
      // "card0" is an adapter; "card0-HDMI-A-1" is one of its connectors.
      if (auto n = parse_number<unsigned>(std::string_view(name).substr(4))) cards.emplace_back(*n, it->path());
    }
    // Unlike in processes(), an error while listing drops the cards found so far.
    if (ec) return {};
    // Sorts by number, so card10 comes after card2, which sorting by name would reverse.
    std::sort(cards.begin(), cards.end());
    std::vector<GpuDevice> out;
    for (const auto& [index, card] : cards) {
      // The limit counts described adapters; a card that describe turns down takes no place.
      if (out.size() >= limit) break;
      if (auto d = describe(card)) out.push_back(std::move(*d));
    }
    return out;
  }

 private:
  // Only uevent is required. Without both ids the description is the driver name alone, and
  // without a driver too it is empty.
  std::optional<GpuDevice> describe(const fs::path& card) const {
    const auto device = card / "device";
    auto uevent = read_file(device / "uevent");
    if (!uevent) return std::nullopt;
    std::string driver;
    std::istringstream in(*uevent);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("DRIVER=")) driver = std::string(trim_ascii(std::string_view(line).substr(7)));
    }
    GpuDevice g;
    const auto vendor = read_hex_id(device / "vendor");
    const auto product = read_hex_id(device / "device");
    std::string text;
    if (vendor && product) {
      const auto vname = vendor_name(*vendor);
      // Vendor 0x1002 with product 0x73bf gives "AMD [1002:73bf]", and the driver then adds "
      // (amdgpu)".
      text = fmt::format("{}{}[{:04x}:{:04x}]", vname, vname.empty() ? "" : " ", *vendor, *product);
    }
    if (!driver.empty()) text += text.empty() ? driver : fmt::format(" ({})", driver);
    g.description = std::move(text);
    if (auto vram = read_file(device / "mem_info_vram_total")) {
      g.dedicated_bytes = parse_number<std::uint64_t>(trim_ascii(*vram)).value_or(0);
    }
    g.software = is_software_driver(driver);
    return g;
  }

  // The distribution and its version with the kernel release in brackets, the way the
  // Windows build writes the major version with its build number: "Debian GNU/Linux 12 (6.1.0-28-amd64)".
  std::optional<std::string> os_version() const {
    std::string name, version, pretty;
    if (auto text = read_file(roots_.os_release)) {
      std::istringstream in(*text);
      for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto key = std::string_view(line).substr(0, eq);
        auto v = trim_ascii(std::string_view(line).substr(eq + 1));
        // Strips one pair of matching quotes; the size test keeps a lone quote from counting as
        // both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        if (key == "NAME") name = v;
        else if (key == "VERSION_ID") version = v;
        else if (key == "PRETTY_NAME") pretty = v;
      }
    }
    // Prefers NAME with VERSION_ID, then PRETTY_NAME, then NAME alone, which may be empty. Rolling
    // releases often have no VERSION_ID.
    std::string distro = !name.empty() && !version.empty() ? fmt::format("{} {}", name, version)
                         : !pretty.empty()                 ? pretty
                                                           : name;
    struct utsname u {};
    if (uname(&u) == 0) {
      if (distro.empty()) distro = u.sysname;
      return fmt::format("{} ({})", distro, u.release);
    }
    // Reached only when uname fails, so there is no kernel release to add.
    if (distro.empty()) return std::nullopt;
    return distro;
  }

  LinuxRoots roots_;
  std::uint64_t ticks_ = 100;
  std::uint64_t page_ = 4096;
};

}  // namespace

std::shared_ptr<ProcessInfo> linux_process_info(LinuxRoots roots) {
  return std::make_shared<LinuxProcessInfo>(std::move(roots));
}

}  // namespace velto_platform::process
