#pragma once
// Classifying this machine for local language models: its facts (processor, memory, graphics
// adapters) and the local runtime's backend give a class; the stored speed verdicts refine it
// into the model table in force and the recommended size. The probe is kept in
// local-machine.json so that it runs again only when the machine or the runtime changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/local_profile_records.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/speed_verdicts.hpp"

namespace velto_app_lib::settings_commands {

using settings::LocalProfile;
using settings::SpeedCheckStore;
using settings::SpeedVerdict;
using settings::StoredVerdict;

inline constexpr std::string_view kMachineRecordFile = "local-machine.json";

enum class ProfileReason : std::uint8_t { Cpu8gbOrLess, Cpu, AppleSilicon, SeparateGpu, NoSeparateGpu };
std::string_view profile_reason_text(ProfileReason reason);
velto_core::trace::LocalProfileLevel class_of(ProfileReason reason);

enum class ProbeSource : std::uint8_t { Stored, Probed, Unsaved };
std::string_view probe_source_text(ProbeSource source);

using MachineFacts = records::MachineFacts;
using velto_core::llm::local_runtime::BackendProbe;

struct MachineRecord {
  MachineFacts facts;
  BackendProbe probe;
  std::string runtime;
  friend bool operator==(const MachineRecord&, const MachineRecord&) = default;
};

// None when the file is missing, unreadable or not exactly the record.
std::optional<MachineRecord> read_machine_record(const std::filesystem::path& path);
std::optional<MachineRecord> read_machine_record_text(std::string_view text);
std::string write_machine_record(const MachineRecord& record);

// The adapters in a fixed order (name, absent first; then memory; then hardware first), so the
// order the system lists them in does not matter.
MachineFacts comparable_machine_facts(MachineFacts facts);
// "none", or "<name> <MiB> MiB[ software]" per adapter joined with "; ".
std::string adapters_summary(const std::vector<records::GpuAdapter>& adapters);
ProfileReason profile_reason(const BackendProbe& probe, const MachineFacts& facts);

struct ProfileDecision {
  velto_core::trace::LocalProfileLevel level;
  velto_core::config::LocalCleanupSize default_size;
};
// The table and size a class gets with the stored verdicts for this probe of this server build.
ProfileDecision decide_profile(velto_core::trace::LocalProfileLevel machine_class, const BackendProbe& probe,
                               const SpeedCheckStore& verdicts,
                               std::string_view runtime = velto_core::llm::local_runtime::kRuntimeBuildTag);

struct ClassifyInputs {
  std::optional<std::filesystem::path> record_path;  // none: nothing is read or saved
  MachineFacts facts;
  std::function<std::optional<BackendProbe>()> probe;  // none: the runtime is not installed
  SpeedCheckStore verdicts;
  // The build tag of the server in force: a stored record of another build is probed again.
  std::string runtime = std::string(velto_core::llm::local_runtime::kRuntimeBuildTag);
};
struct Classified {
  LocalProfile profile;
  ProbeSource source = ProbeSource::Probed;
  ProfileReason reason = ProfileReason::Cpu;
  MachineFacts facts;  // of the record used
};
// Reuses the stored probe when the runtime and the facts are the same, else probes (and saves
// a probe worth keeping). None when there is no probe: the runtime is not installed.
std::optional<Classified> classify_machine(const ClassifyInputs& inputs);

}  // namespace velto_app_lib::settings_commands
