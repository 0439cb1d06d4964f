#pragma once
// Native crashes (a fault that ended the process without a panic) and the helpers the crash
// sources share: frames, the crash signature, build and capability attribution, short fields.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/crash_report/activity.hpp"
#include "velto_core/crash_report/crash_trace.hpp"
#include "velto_platform/crash/coredump_journal.hpp"

namespace velto_core::crash_report {

struct CrashFrame {
  std::optional<std::uint64_t> offset;
  std::string image;
  std::optional<std::string> symbol;
};

// The program's own executable name, as crash records and signatures know it.
inline constexpr std::string_view kOwnImage = "velto_app";

using WarnFn = std::function<void(std::string_view message, std::string_view err)>;

// Whether the bytes are whole UTF-8 sequences.
bool is_utf8(std::string_view s);
// The last part of a path, after its last slash or backslash.
std::string basename_of(std::string_view path);

// "image+0x3a2", then " symbol" when there is one.
std::vector<std::string> format_crash_frames(const std::vector<CrashFrame>& frames);
std::string crash_signature(const std::optional<std::string>& exception, const std::vector<CrashFrame>& frames,
                            std::string_view own_image);
struct Attribution {
  trace::Capability capability;
  std::string build;
};
Attribution attribute_crash(std::optional<std::uint32_t> pid, const std::optional<std::string>& app_version,
                            const std::optional<RunMarker>& previous);
// (name, text) of each named file of `folder` that is at most 16 MiB of UTF-8, in the order given.
std::vector<std::pair<std::string, std::string>> read_listed_files(const std::filesystem::path& folder,
                                                                   const std::vector<std::string>& names);

// One coredump record of this program as a native crash, or nothing.
std::optional<CrashTrace> coredump_crash(const velto_platform::crash::CoredumpRecord& record,
                                         const std::optional<RunMarker>& previous, const trace::MachineInfo& machine);
// The journal source of a pass: newest first, keyed by the record's cursor.
std::vector<std::pair<std::string, CrashTrace>> read_journal_crashes(velto_platform::crash::CoredumpJournal& journal,
                                                                     const std::optional<RunMarker>& previous,
                                                                     const trace::MachineInfo& machine,
                                                                     const WarnFn& warn);

// Crash reports in the .ips form: a JSON header line, then a JSON body.
std::optional<CrashTrace> ips_crash(std::string_view text, const std::optional<RunMarker>& previous,
                                    const trace::MachineInfo& machine);
std::vector<std::pair<std::string, CrashTrace>> read_ips_crashes(const std::filesystem::path& folder,
                                                                 const std::optional<RunMarker>& previous,
                                                                 const trace::MachineInfo& machine, const WarnFn& warn);

}  // namespace velto_core::crash_report
