/*
 * Captures panics and uncaught exceptions as local JSON reports, and reads such a report back as a
 * CrashTrace with its text reduced. install_panic_hook must run first, since until then capture
 * does nothing. After that, panic and panic_formatted capture before they throw, while the
 * terminate handler and the thread hook capture other exceptions and skip a Panic already
 * recorded. capture copies the build and folder from the shared HookState, saves the report
 * through save_panic_report and logs the outcome. Later, read_crash_report checks the saved text
 * field by field and passes on only sanitized parts.
 */
#include "velto_base/thread_name/thread_name.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/crash_report/panic.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_core/crash_report/activity.hpp"
#include "velto_core/crash_report/new_file.hpp"
#include "velto_core/trace/redact_paths.hpp"
#include "velto_core/crash_report/redact_secrets.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/crash_report/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::crash_report {
namespace {

struct HookState {
  velto_base::sync::Mutex mutex;
  std::string build VELTO_GUARDED_BY(mutex);
  std::filesystem::path dir VELTO_GUARDED_BY(mutex);
  bool installed VELTO_GUARDED_BY(mutex) = false;
  // Set once while installing, before on_terminate can run; the terminate path reads it unlocked.
  std::terminate_handler previous_terminate = nullptr;
};

HookState& hook_state() {
  static HookState* s = new HookState();  // lives until the very end, terminate included
  return *s;
}

// One flag per thread: a panic raised while this thread is capturing is ignored, while other
// threads can still capture theirs.
thread_local bool t_in_capture = false;

std::uint64_t now_unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives a negative count, which would become a huge number when cast to
  // unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string thread_label() {
  // On Linux the main thread's id equals the process id.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  auto name = velto_base::thread_name::current_thread_name();
  return name.empty() ? std::string("<unnamed>") : std::string(name);
}

void capture(std::string message, bool message_static, std::optional<std::string> location) {
  if (t_in_capture) return;  // a failure inside the capture must not capture again
  t_in_capture = true;
  auto& st = hook_state();
  std::string build;
  std::filesystem::path dir;
  {
    // Held only to copy the settings. Saving and logging run without the lock, so a slow disk does
    // not block other threads that panic or call install_panic_hook.
    velto_base::sync::LockGuard lock(st.mutex);
    if (!st.installed) {
      t_in_capture = false;
      return;
    }
    build = st.build;
    dir = st.dir;
  }
  CrashReport report{now_unix_ms(),        std::move(build),   thread_label(),
                     std::move(message),   std::move(location), capture_backtrace(),
                     static_cast<std::uint32_t>(::getpid()), current_capability(), message_static};
  // A formatted message can carry dictated text or keys: the log gets it cleaned.
  const std::string logged = report.message_static ? report.message : redact_log_line(trace::redact_paths(report.message));
  // The report file gets the message as it is; only the logged copy is redacted.
  auto saved = save_panic_report(dir, report);
  if (saved) {
    velto_base::logging::error(kTarget, "panic captured; local crash report written",
                   {{"path", saved->string()}, {"thread", report.thread_name}, {"message", logged}});
  } else {
    velto_base::logging::error(kTarget, "panic captured but failed to write the local crash report",
                   {{"err", saved.error()}, {"thread", report.thread_name}, {"message", logged}});
  }
  t_in_capture = false;
}

std::string location_text(const std::source_location& w) {
  return fmt::format("{}:{}:{}", w.file_name(), w.line(), w.column());
}

// Rethrowing is the standard way to learn the type behind an exception_ptr. A Panic counts as
// captured because panic and panic_formatted call capture before throwing it.
bool is_captured_panic(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const Panic&) {
    return true;
  } catch (...) {
    return false;
  }
}

void on_terminate() {
  auto current = std::current_exception();
  if (!is_captured_panic(current)) {
    if (current) {
      capture(velto_base::thread::panic_payload_text(current), false, std::nullopt);
    } else {
      capture("std::terminate called without an active exception", true, std::nullopt);
    }
  }
  std::terminate_handler previous = hook_state().previous_terminate;
  // A terminate handler must not return, so abort follows in case the previous handler comes back
  // or there was none.
  if (previous) previous();
  std::abort();
}

void on_thread_panic(std::string_view, std::string_view text) {
  // Runs inside the thread top's catch block: a panic of ours has been captured already.
  if (is_captured_panic(std::current_exception())) return;
  capture(std::string(text), false, std::nullopt);
}

std::string hex16(std::uint64_t v) { return fmt::format("{:016x}", v); }

// Characters, not bytes, of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t limit) { return std::string(velto_base::text::first_chars(s, limit)); }

}  // namespace

void panic(FixedText message, std::source_location where) {
  // Capturing before the throw keeps the panicking call chain in the backtrace; by the time a
  // catch block runs, the stack has been unwound.
  capture(std::string(message.text()), true, location_text(where));
  throw Panic(std::string(message.text()), true);
}

void panic_formatted(std::string message, std::source_location where) {
  // The text is passed as not static, because it may hold runtime data: the log redacts it and
  // read_crash_report leaves it out of the trace.
  capture(message, false, location_text(where));
  throw Panic(std::move(message), false);
}

void install_panic_hook(std::string build, std::filesystem::path crashes_dir) {
  auto& st = hook_state();
  velto_base::sync::LockGuard lock(st.mutex);
  st.build = std::move(build);
  st.dir = std::move(crashes_dir);
  // A repeated call only replaces the build and folder. Installing the handler twice would make
  // on_terminate its own previous handler, and it would call itself without end.
  if (!st.installed) {
    st.installed = true;
    st.previous_terminate = std::set_terminate(&on_terminate);
    velto_base::thread::set_panic_hook(&on_thread_panic);
  }
}

std::string capture_backtrace() {
  void* frames[64];
  // At most 64 frames are recorded; deeper callers are cut off.
  const int n = ::backtrace(frames, 64);
  std::string out;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    std::string symbol = "<unknown>";
    std::string where;
    if (::dladdr(frames[i], &info) != 0) {
      if (info.dli_sname) {
        int status = 0;
        // Names that are not mangled C++, such as those of C functions, fail to demangle and are
        // used as they stand. The result comes from malloc, so it is freed here, and freeing null
        // is harmless.
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        symbol = status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
      }
      if (info.dli_fname) {
        // The offset is relative to where the module was loaded, so it stays the same when the
        // address changes between runs: address 0x7f0000001234 in a module loaded at
        // 0x7f0000000000 prints as 0x1234.
        const auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        where = fmt::format("{} + 0x{:x}", std::filesystem::path(info.dli_fname).filename().string(),
                            reinterpret_cast<std::uintptr_t>(frames[i]) - base);
      }
    }
    out += fmt::format("{:4}: {}\n", i, symbol);
    if (!where.empty()) out += fmt::format("      at {}\n", where);
  }
  return out;
}

// Built by hand to keep the keys in this order, as the default nlohmann object sorts them. dump
// does the quoting and throws on invalid UTF-8; the result is then a small error object, which
// read_crash_report refuses because the required members are absent.
std::string write_panic_report(const CrashReport& r) {
  try {
    auto q = [](std::string_view s) { return nlohmann::json(std::string(s)).dump(); };
    std::string out = "{\n";
    out += "  \"unix_ms\": " + std::to_string(r.unix_ms) + ",\n";
    out += "  \"build\": " + q(r.build) + ",\n";
    out += "  \"thread_name\": " + q(r.thread_name) + ",\n";
    out += "  \"message\": " + q(r.message) + ",\n";
    out += "  \"location\": " + (r.location ? q(*r.location) : std::string("null")) + ",\n";
    out += "  \"backtrace\": " + q(r.backtrace) + ",\n";
    out += "  \"pid\": " + (r.pid ? std::to_string(*r.pid) : std::string("null")) + ",\n";
    out += "  \"capability\": " +
           (r.capability ? q(trace::name_of(*r.capability)) : std::string("null")) + ",\n";
    out += std::string("  \"message_static\": ") + (r.message_static ? "true" : "false") + "\n}";
    return out;
  } catch (const std::exception& e) {
    std::string text = e.what();
    for (auto& c : text) {
      if (c == '"') c = '\'';
    }
    return "{\"error\": \"failed to serialize crash report: " + text + "\"}";
  }
}

std::filesystem::path unique_crash_file_path(const std::filesystem::path& dir, std::uint64_t unix_ms) {
  // A name whose metadata cannot be read is free.
  auto is_free = [](const std::filesystem::path& p) {
    struct stat st{};
    // lstat looks at the link itself, so a dangling symbolic link also counts as taken.
    return ::lstat(p.c_str(), &st) != 0;
  };
  auto first = dir / fmt::format("crash-{}.json", unix_ms);
  if (is_free(first)) return first;
  // Numbering starts at 2: crash-1700.json is followed by crash-1700-2.json, then
  // crash-1700-3.json. The name is only a suggestion, as another process or thread may take it
  // before the file is created.
  for (std::uint32_t n = 2;; ++n) {
    auto p = dir / fmt::format("crash-{}-{}.json", unix_ms, n);
    if (is_free(p)) return p;
  }
}

std::expected<std::filesystem::path, std::string> save_panic_report(const std::filesystem::path& dir,
                                                                    const CrashReport& report) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", dir.string(), ec.message()));
  const std::string content = write_panic_report(report);
  // The exclusive create in write_new_file settles who gets a name. Only a taken name leads to
  // another round; any other error ends the loop.
  for (;;) {
    const auto path = unique_crash_file_path(dir, report.unix_ms);
    auto written = write_new_file(path, content);
    if (!written) return std::unexpected(written.error());
    if (*written == CreateResult::Written) return path;
    // another panic took the name in between: take the next one
  }
}

std::optional<std::string> plain_text_field(std::string_view text) {
  const auto t = velto_base::text::trim_ascii(text);
  // Text with a slash, backslash or @ is dropped whole rather than trimmed, since it may hold a
  // path or an address. The check covers the full text, even characters beyond the 64 that would
  // be kept.
  if (t.empty() || t.find_first_of("/@\\") != std::string_view::npos) return std::nullopt;
  return first_chars(t, 64);
}

std::string fnv1a_hex(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Reading the bytes as unsigned matters: a negative char would be sign-extended and flip the
  // upper bits of h. The exclusive-or comes before the multiplication, as FNV-1a defines it;
  // swapping them would change the signatures.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return hex16(h);
}

// Accepts three dot-separated numbers and an optional "+" suffix of ASCII letters, digits, dots
// and hyphens, 64 bytes in all. "1.2.3+abc" passes unchanged, while "1.2", "1.2.3-rc1" and
// "1.2.3+" become "unknown".
std::string sanitize_build(std::string_view text) {
  auto ok = [&] {
    if (text.size() > 64) return false;
    auto plus = text.find('+');
    auto core = text.substr(0, plus);
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
      auto dot = core.find('.', start);
      auto part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (part.empty()) return false;
      for (char c : part) {
        if (c < '0' || c > '9') return false;
      }
      ++parts;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (parts != 3) return false;
    if (plus != std::string_view::npos) {
      auto suffix = text.substr(plus + 1);
      if (suffix.empty()) return false;
      for (char c : suffix) {
        const bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!good) return false;
      }
    }
    return true;
  };
  return ok() ? std::string(text) : std::string("unknown");
}

// Removes the folders of the build machine from a source location. The package and runtime cases
// come first, because their paths are usually absolute too and the last rule would cut them to a
// bare file name.
std::string scrub_location(std::string_view text) {
  std::string s(text);
  for (auto& c : s) {
    if (c == '\\') c = '/';
  }
  // Sources of fetched packages and of the toolchain's runtime keep their own folders.
  static constexpr std::string_view kPackageCache = "/.deps/";
  static constexpr std::string_view kCheckout = "/_deps/";
  static constexpr std::string_view kRuntimePrefix = "/usr/include/c++/";
  if (auto at = s.find(kPackageCache); at != std::string::npos) {
    std::string rest = s.substr(at + kPackageCache.size());
    return rest;
  }
  if (auto at = s.find(kCheckout); at != std::string::npos) return s.substr(at + kCheckout.size());
  if (s.starts_with(kRuntimePrefix)) {
    auto rest = s.substr(kRuntimePrefix.size());
    auto slash = rest.find('/');
    // Drops the version folder: "/usr/include/c++/13/bits/x.h:5:1" becomes "library/bits/x.h:5:1".
    return "library/" + (slash == std::string::npos ? rest : rest.substr(slash + 1));
  }
  // Any other absolute path, with a leading slash or a drive letter, keeps only its last part, so
  // "C:/work/a.cpp:3:1" becomes "a.cpp:3:1". Relative paths pass unchanged.
  if (!s.empty() && (s[0] == '/' || (s.size() >= 3 && s[1] == ':' && s[2] == '/'))) {
    return s.substr(s.rfind('/') + 1);
  }
  return s;
}

// Strict about the members it knows: a wrong type refuses the whole report. Members with other
// names are ignored, and an absent message_static counts as false.
std::optional<CrashTrace> read_crash_report(std::string_view text, const trace::MachineInfo& machine) {
  auto parsed = velto_base::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::optional<std::uint64_t> unix_ms;
  std::optional<std::string> build, thread_name, message, backtrace;
  std::optional<std::string> location;
  std::optional<std::uint32_t> pid;
  std::optional<trace::Capability> capability;
  bool message_static = false;
  std::vector<std::string_view> seen;
  for (const auto& m : parsed->members()) {
    // A repeated key refuses the report, even an unknown one, so no value can silently replace
    // another. The views in seen point into parsed, which outlives the loop.
    for (auto s : seen) {
      if (s == m.key) return std::nullopt;
    }
    seen.push_back(m.key);
    const auto& v = m.value;
    auto text_of = [&](std::optional<std::string>& out) {
      if (!v.is_string()) return false;
      out = v.as_string();
      return true;
    };
    if (m.key == "unix_ms") {
      if (v.kind() != velto_base::json::Value::Kind::Unsigned) return std::nullopt;
      unix_ms = v.as_unsigned();
    } else if (m.key == "build") {
      if (!text_of(build)) return std::nullopt;
    } else if (m.key == "thread_name") {
      if (!text_of(thread_name)) return std::nullopt;
    } else if (m.key == "message") {
      if (!text_of(message)) return std::nullopt;
    } else if (m.key == "backtrace") {
      if (!text_of(backtrace)) return std::nullopt;
    } else if (m.key == "location") {
      if (!v.is_null() && !text_of(location)) return std::nullopt;
    } else if (m.key == "pid") {
      if (v.is_null()) continue;
      if (v.kind() != velto_base::json::Value::Kind::Unsigned || v.as_unsigned() > 0xFFFFFFFFull) return std::nullopt;
      pid = static_cast<std::uint32_t>(v.as_unsigned());
    } else if (m.key == "capability") {
      if (v.is_null()) continue;
      if (!v.is_string()) return std::nullopt;
      auto c = trace::value_of<trace::Capability>(v.as_string());
      if (!c) return std::nullopt;
      capability = *c;
    } else if (m.key == "message_static") {
      if (!v.is_bool()) return std::nullopt;
      message_static = v.as_bool();
    }
  }
  // Location, pid and capability may be absent or null. The backtrace must be present, although it
  // is not carried into the trace.
  if (!unix_ms || !build || !thread_name || !message || !backtrace) return std::nullopt;

  CrashTrace t;
  t.kind = CrashKind::Panic;
  t.capability = capability.value_or(trace::Capability::Unknown);
  t.build = sanitize_build(*build);
  if (location) t.location = scrub_location(*location);
  // Only a fixed message is passed on, flattened to one line and cut to 160 characters. A
  // formatted one may contain user data and is left out.
  if (message_static) {
    std::string m = *message;
    for (auto& c : m) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    t.message = velto_base::text::first_chars(m, 160);
  }
  t.thread = plain_text_field(*thread_name);
  // Uses the scrubbed location and the shortened message, so both must be set before this line.
  // For formatted messages the location alone decides: two different texts from a.cpp:3:1 share
  // one signature.
  t.signature = fnv1a_hex(t.location.value_or("") + "\n" + t.message.value_or(""));
  t.machine = machine;
  t.pid = pid;
  return t;
}

}  // namespace velto_core::crash_report
