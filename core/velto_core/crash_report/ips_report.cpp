/*
 * Finds this program's .ips reports in a folder and its Retired subfolder and turns them into
 * CrashTrace values keyed by file name. read_ips_crashes lists the names, loads the texts through
 * read_listed_files and hands each to ips_crash, which accepts or refuses the report, picks the
 * crashed thread and fills the trace. The small JSON helpers give null or nothing for a missing or
 * wrongly typed value, so once a report is accepted, a malformed field costs only that field.
 * Attribution, signature and frame text come from the helpers shared with the coredump source.
 */
#include "velto_core/crash_report/native.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/crash_report/panic.hpp"

namespace velto_core::crash_report {

namespace {

using nlohmann::json;

// A non-object gives null just as an absent key does, so lookups can be chained on JSON of any
// shape. The pointer refers into obj and is valid only while that tree lives.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> nonempty_string(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto s = v->get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

bool is_true(const json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Takes both integer kinds of nlohmann::json. A negative number, a fraction such as 7.0 or a
// string gives nothing, so callers can compare the result with a size without a sign check.
std::optional<std::uint64_t> non_negative(const json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::vector<CrashFrame> ips_frames_from_json(const json& frames, const json* images, std::size_t limit) {
  std::vector<CrashFrame> out;
  for (const auto& f : frames) {
    if (out.size() == limit) break;
    CrashFrame frame{std::nullopt, "???", std::nullopt};
    if (f.is_object()) {
      if (auto idx = non_negative(member(f, "imageIndex")); idx && images && images->is_array() && *idx < images->size()) {
        if (auto name = member((*images)[*idx], "name"); name && name->is_string()) frame.image = basename_of(name->get<std::string>());
      }
      frame.offset = non_negative(member(f, "imageOffset"));
      if (auto sym = nonempty_string(member(f, "symbol"))) {
        std::replace(sym->begin(), sym->end(), ';', ',');
        frame.symbol = velto_base::text::first_chars(*sym, 160);
      }
    }
    out.push_back(std::move(frame));
  }
  return out;
}

// The names are sorted because directory iteration has no defined order. An error in the middle of
// the walk stays in ec, and read_ips_crashes then uses none of the names gathered so far.
std::vector<std::string> ips_names(const std::filesystem::path& folder, std::error_code& ec) {
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto n = it->path().filename().string();
    if (n.starts_with("velto-app") && n.ends_with(".ips") && is_utf8(n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::optional<CrashTrace> ips_crash(std::string_view text, const std::optional<RunMarker>& previous,
                                    const trace::MachineInfo& machine) {
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  const json header = velto_base::json::parse_tree(text.substr(0, nl));
  const json body = velto_base::json::parse_tree(text.substr(nl + 1));
  if (header.is_discarded() || body.is_discarded()) return std::nullopt;
  auto str_is = [](const json* v, const char* want) { return v && v->is_string() && v->get<std::string>() == want; };
  const bool ours = str_is(member(header, "bundleID"), "ai.velto.app") || str_is(member(header, "app_name"), "velto-app") ||
                    str_is(member(body, "procName"), "velto-app");
  // The type must be the JSON string "309"; the number 309 is refused.
  if (!ours || !str_is(member(header, "bug_type"), "309")) return std::nullopt;
  if (is_true(member(header, "isNonFatal")) || is_true(member(header, "isSimulated")) ||
      is_true(member(body, "isNonFatal")) || is_true(member(body, "isSimulated"))) {
    return std::nullopt;
  }
  CrashTrace t;
  t.kind = CrashKind::Native;
  const json* exc = member(body, "exception");
  if (auto type = exc ? nonempty_string(member(*exc, "type")) : std::nullopt) {
    t.exception = *type;
    if (auto sig = nonempty_string(member(*exc, "signal"))) *t.exception += "/" + *sig;
  }
  if (const json* term = member(body, "termination")) {
    if (auto ns = nonempty_string(member(*term, "namespace"))) {
      t.termination = *ns;
      const json* code = member(*term, "code");
      // An unsigned code above INT64_MAX would turn negative in the conversion below, so it is
      // left out and the termination is the namespace alone.
      if (code && code->is_number_integer() &&
          (!code->is_number_unsigned() || code->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
        *t.termination += "/" + std::to_string(code->get<std::int64_t>());
      }
    }
  }
  const json* images = member(body, "usedImages");
  if (images && !images->is_array()) images = nullptr;
  const json* crashed = nullptr;
  if (const json* threads = member(body, "threads"); threads && threads->is_array()) {
    // The faultingThread index wins when it is in range. Otherwise the first thread marked
    // triggered is taken, and with neither the trace has no frames and no thread.
    auto ft = non_negative(member(body, "faultingThread"));
    if (ft && *ft < threads->size()) {
      crashed = &(*threads)[*ft];
    } else {
      for (const auto& th : *threads) {
        if (th.is_object() && is_true(member(th, "triggered"))) {
          crashed = &th;
          break;
        }
      }
    }
  }
  std::vector<CrashFrame> frames;
  if (crashed) {
    if (const json* fr = member(*crashed, "frames"); fr && fr->is_array()) frames = ips_frames_from_json(*fr, images, 30);
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      const json* v = member(*crashed, key);
      if (!v || !v->is_string()) return std::nullopt;
      return plain_text_field(v->get<std::string>());
    };
    auto name = text_of("name");
    auto queue = text_of("queue");
    if (name && queue) t.thread = *name + " (" + *queue + ")";
    else if (name) t.thread = name;
    else if (queue) t.thread = queue;
  }
  if (auto pid = non_negative(member(body, "pid")); pid && *pid <= 0xFFFFFFFFull) t.pid = static_cast<std::uint32_t>(*pid);
  std::optional<std::string> version = nonempty_string(member(header, "app_version"));
  if (!version) {
    if (const json* info = member(body, "bundleInfo")) version = nonempty_string(member(*info, "CFBundleShortVersionString"));
  }
  // Needs t.pid, set just above: a match with the previous run's pid outweighs the version found
  // in the report.
  const auto a = attribute_crash(t.pid, version, previous);
  t.capability = a.capability;
  t.build = a.build;
  t.signature = crash_signature(t.exception, frames, "velto-app");
  auto plain = [](const json* v) -> std::optional<std::string> {
    if (!v || !v->is_string()) return std::nullopt;
    return plain_text_field(v->get<std::string>());
  };
  t.build_id = plain(member(header, "slice_uuid"));
  t.os_version = plain(member(header, "os_version"));
  if (exc) t.exception_codes = plain(member(*exc, "codes"));
  t.frames = format_crash_frames(frames);
  t.machine = machine;
  return t;
}

std::vector<std::pair<std::string, CrashTrace>> read_ips_crashes(const std::filesystem::path& folder,
                                                                 const std::optional<RunMarker>& previous,
                                                                 const trace::MachineInfo& machine, const WarnFn& warn) {
  std::vector<std::pair<std::string, CrashTrace>> out;
  std::error_code ec;
  auto names = ips_names(folder, ec);
  std::vector<std::pair<std::string, std::string>> files;
  if (ec) {
    // A folder that does not exist simply means there are no reports, so only other errors are
    // worth a warning.
    if (ec != std::errc::no_such_file_or_directory) warn("could not read DiagnosticReports; native crashes are not reported", ec.message());
  } else {
    files = read_listed_files(folder, names);
  }
  std::error_code rec;
  auto retired_names = ips_names(folder / "Retired", rec);
  // Retired is read even when the main folder failed, and its own errors are passed over without a
  // warning.
  if (!rec) {
    auto retired = read_listed_files(folder / "Retired", retired_names);
    files.insert(files.end(), retired.begin(), retired.end());
  }
  for (const auto& [name, text] : files) {
    if (auto c = ips_crash(text, previous, machine)) out.emplace_back(name, std::move(*c));
  }
  return out;
}

}  // namespace velto_core::crash_report
