/*
 * Turns systemd-coredump journal records into CrashTrace values and holds the frame, signature and
 * attribution helpers that the .ips source uses too. read_journal_crashes fetches the records and
 * passes each to coredump_crash, which keeps only those of this executable. There the MESSAGE text
 * goes through coredump_frames into CrashFrame values, which feed both the signature and the
 * readable frame lines. Fields that cannot be parsed are dropped one by one, and the crash itself
 * is still reported.
 */
#include "velto_base/files/read_whole.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/crash_report/native.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velto_core/crash_report/panic.hpp"

namespace velto_core::crash_report {

// A sequence length of 0 marks bytes that are not valid here. Returning at once also matters for
// the loop, since i would not advance.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = velto_base::text::utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string basename_of(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

namespace {

constexpr std::uint64_t kMaxFileBytes = 16ull * 1024 * 1024;

std::string frame_text(const CrashFrame& f) {
  return f.offset ? fmt::format("{}+0x{:x}", f.image, *f.offset) : f.image;
}

std::optional<std::uint64_t> parse_hex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Checked before the multiplication: a value above UINT64_MAX / 16 would lose its top bits.
    // Sixteen significant digits fit and a seventeenth is refused, while leading zeros cost
    // nothing.
    if (v > (UINT64_MAX >> 4)) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

std::optional<std::uint64_t> parse_dec(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The bound leaves room for any last digit, 9 included, so the sum cannot wrap. It is slightly
    // strict: 18446744073709551609 is the largest value accepted.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// One frame line of systemd-coredump's stack trace:
// "#0  0x00007f12 raise (libc.so.6 + 0x3c0d7)" or "#3  0x0000556 n/a (velto_app + 0x1234)".
std::optional<CrashFrame> parse_coredump_frame(std::string_view line) {
  auto b = line.find_first_not_of(' ');
  if (b == std::string_view::npos || line[b] != '#') return std::nullopt;
  // The module is the last parenthesised part, so the search runs from the end and a symbol with
  // parentheses of its own does not confuse it.
  auto open = line.rfind(" (");
  auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view inside = line.substr(open + 2, close - open - 2);
  CrashFrame f;
  auto plus = inside.find(" + 0x");
  f.image = basename_of(plus == std::string_view::npos ? inside : inside.substr(0, plus));
  // Skipping five characters passes over " + 0x": for "libc.so.6 + 0x3c0d7" the image is
  // "libc.so.6" and the digits parsed are "3c0d7".
  if (plus != std::string_view::npos) f.offset = parse_hex(inside.substr(plus + 5));
  // The symbol sits between the address and the module.
  auto head = line.substr(b, open - b);
  // Without an "0x" address the inner find gives npos, the outer one then does too, and the frame
  // is kept without a symbol.
  auto addr_end = head.find(' ', head.find("0x"));
  if (addr_end != std::string_view::npos) {
    auto sym = head.substr(addr_end);
    auto sb = sym.find_first_not_of(' ');
    if (sb != std::string_view::npos) {
      std::string s(sym.substr(sb));
      if (!s.empty() && s != "n/a") {
        std::replace(s.begin(), s.end(), ';', ',');
        f.symbol = velto_base::text::first_chars(s, 160);
      }
    }
  }
  return f;
}

// Reads only the first stack trace in the message. Lines between its heading and the first frame
// are skipped; once frames have begun, the first line that is not a frame ends the list.
std::vector<CrashFrame> coredump_frames(std::string_view message, std::size_t limit) {
  std::vector<CrashFrame> frames;
  bool in_stack = false;
  std::size_t start = 0;
  while (start <= message.size() && frames.size() < limit) {
    auto nl = message.find('\n', start);
    auto line = message.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.find("Stack trace of thread") != std::string_view::npos) {
      if (in_stack) break;  // the crashing thread comes first
      in_stack = true;
    } else if (in_stack) {
      if (auto f = parse_coredump_frame(line)) frames.push_back(std::move(*f));
      else if (!frames.empty()) break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return frames;
}

}  // namespace

std::vector<std::string> format_crash_frames(const std::vector<CrashFrame>& frames) {
  std::vector<std::string> out;
  out.reserve(frames.size());
  for (const auto& f : frames) out.push_back(f.symbol ? frame_text(f) + " " + *f.symbol : frame_text(f));
  return out;
}

// Hashes the exception and up to five frames, preferring those of own_image so that differing
// system frames around them do not split one crash into several signatures. Only when no frame is
// the program's own do the first five of any image count. Symbols are left out, so a crash gets
// the same signature with or without them.
std::string crash_signature(const std::optional<std::string>& exception, const std::vector<CrashFrame>& frames,
                            std::string_view own_image) {
  std::vector<std::string> taken;
  for (const auto& f : frames) {
    if (taken.size() == 5) break;
    if (velto_base::text::ascii_iequals(f.image, own_image)) taken.push_back(frame_text(f));
  }
  if (taken.empty()) {
    for (const auto& f : frames) {
      if (taken.size() == 5) break;
      taken.push_back(frame_text(f));
    }
  }
  std::string joined = exception.value_or("");
  for (const auto& t : taken) joined += "\n" + t;
  return fnv1a_hex(joined);
}

Attribution attribute_crash(std::optional<std::uint32_t> pid, const std::optional<std::string>& app_version,
                            const std::optional<RunMarker>& previous) {
  // The marker of the previous run is trusted only when its pid equals the crashed one; a missing
  // pid on the crash falls through to the version.
  if (previous && pid && *pid == previous->pid) return {previous->capability, sanitize_build(previous->build)};
  std::string v = app_version.value_or("");
  std::size_t dots = 0, cut = std::string::npos;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '.' && ++dots == 3) {
      cut = i;
      break;
    }
  }
  if (cut != std::string::npos) v.resize(cut);
  return {trace::Capability::Unknown, sanitize_build(v)};
}

std::vector<std::pair<std::string, std::string>> read_listed_files(const std::filesystem::path& folder,
                                                                   const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : names) {
    auto read = velto_base::files::read_whole_file(folder / name, kMaxFileBytes);
    // A file that is unreadable, too large or not UTF-8 is skipped silently, so the result can be
    // shorter than names and must be matched by name, not by index.
    if (!read) continue;
    std::string text = std::move(*read);
    if (!is_utf8(text)) continue;
    out.emplace_back(name, std::move(text));
  }
  return out;
}

std::optional<CrashTrace> coredump_crash(const velto_platform::crash::CoredumpRecord& record,
                                         const std::optional<RunMarker>& previous, const trace::MachineInfo& machine) {
  auto field = [&](const char* name) -> std::optional<std::string> {
    auto it = record.fields.find(name);
    // An empty field counts as missing.
    if (it == record.fields.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto exe = field("COREDUMP_EXE");
  if (!exe || basename_of(*exe) != kOwnImage) return std::nullopt;
  CrashTrace t;
  t.kind = CrashKind::Native;
  if (auto sig = field("COREDUMP_SIGNAL_NAME")) t.exception = "SIGNAL/" + *sig;
  if (auto num = field("COREDUMP_SIGNAL"); num && parse_dec(*num)) t.exception_codes = *num;
  if (auto pid = field("COREDUMP_PID")) {
    // A pid beyond 32 bits is dropped rather than truncated, since a truncated one could match the
    // wrong run in attribute_crash.
    if (auto v = parse_dec(*pid); v && *v <= 0xFFFFFFFFull) t.pid = static_cast<std::uint32_t>(*v);
  }
  const auto frames = coredump_frames(field("MESSAGE").value_or(""), 30);
  const auto a = attribute_crash(t.pid, field("COREDUMP_PACKAGE_VERSION"), previous);
  t.capability = a.capability;
  t.build = a.build;
  t.signature = crash_signature(t.exception, frames, kOwnImage);
  t.frames = format_crash_frames(frames);
  t.machine = machine;
  return t;
}

std::vector<std::pair<std::string, CrashTrace>> read_journal_crashes(velto_platform::crash::CoredumpJournal& journal,
                                                                     const std::optional<RunMarker>& previous,
                                                                     const trace::MachineInfo& machine,
                                                                     const WarnFn& warn) {
  std::vector<std::pair<std::string, CrashTrace>> out;
  auto records = journal.recent(std::chrono::hours(24 * 30), 271);
  if (!records) {
    warn("could not read the coredump journal; native crashes are not reported", records.error());
    return out;
  }
  for (const auto& r : *records) {
    if (auto c = coredump_crash(r, previous, machine)) out.emplace_back(r.cursor, std::move(*c));
  }
  return out;
}

}  // namespace velto_core::crash_report
