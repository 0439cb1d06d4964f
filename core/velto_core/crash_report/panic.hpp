#pragma once
// This program's panic: the fatal-error path of an internal check. A panic on any thread
// writes one crash report file into the crashes folder and logs one line; then the thread
// unwinds to its top as usual. The same capture runs for an exception that escapes a named
// thread's body and for std::terminate (whose previous handler still runs afterwards).
// Crash report files are read back into crash records by the crash reporter.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "velto_core/crash_report/crash_trace.hpp"
#include "velto_core/trace/machine_info.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::crash_report {

// One panic as stored in a crash report file, members in this order.
struct CrashReport {
  std::uint64_t unix_ms = 0;
  std::string build;
  std::string thread_name;
  std::string message;
  std::optional<std::string> location;
  std::string backtrace;
  std::optional<std::uint32_t> pid;
  std::optional<trace::Capability> capability;
  bool message_static = false;
  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

// A message that is a fixed text of the program: only a string literal converts to it.
class FixedText {
 public:
  template <std::size_t N>
  consteval FixedText(const char (&text)[N]) : text_(text, N - 1) {}  // NOLINT: implicit on purpose
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// What a panic throws after it has been captured; the thread's top catches it.
class Panic : public std::exception {
 public:
  Panic(std::string message, bool message_static) : message_(std::move(message)), static_(message_static) {}
  const char* what() const noexcept override { return message_.c_str(); }
  bool message_static() const { return static_; }

 private:
  std::string message_;
  bool static_;
};

// Fails the current thread with a fixed message.
[[noreturn]] void panic(FixedText message, std::source_location where = std::source_location::current());
// Fails the current thread with a message formatted at run time (kept only in the local file).
[[noreturn]] void panic_formatted(std::string message, std::source_location where = std::source_location::current());

// Installs the capture once for the process: for panics, for exceptions escaping a named
// thread and for std::terminate. A second call only replaces the build and folder.
void install_panic_hook(std::string build, std::filesystem::path crashes_dir);

// The pretty JSON text of a report; never fails.
std::string write_panic_report(const CrashReport& report);
// The first free name "crash-{ms}.json", then "crash-{ms}-{n}.json" from n = 2.
std::filesystem::path unique_crash_file_path(const std::filesystem::path& crashes_dir, std::uint64_t unix_ms);
// Creates the folder when missing and writes the report into a new file created exclusively
// (mode 0600, never through a symbolic link); a name taken meanwhile moves on to the next one.
[[nodiscard]] std::expected<std::filesystem::path, std::string> save_panic_report(
    const std::filesystem::path& crashes_dir, const CrashReport& report);

// A crash record of kind panic from one whole crash report file, or nothing.
std::optional<CrashTrace> read_crash_report(std::string_view text, const trace::MachineInfo& machine);
// The text when it is "d.d.d" with an optional "+" suffix of letters, digits, "." and "-"
// (at most 64 bytes), else "unknown".
std::string sanitize_build(std::string_view text);
// A source location without the user's folders.
std::string scrub_location(std::string_view text);
// FNV-1a 64 as 16 lowercase hexadecimal digits.
std::string fnv1a_hex(std::string_view bytes);
// Trimmed of ASCII white space; nothing when empty or holding "/", "@" or "\"; else its first
// 64 characters.
std::optional<std::string> plain_text_field(std::string_view text);

// The calling thread's stack, one numbered line per frame with its symbol where known.
std::string capture_backtrace();

}  // namespace velto_core::crash_report
