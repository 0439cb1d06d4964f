/*
 * Turns the machine's facts and a backend probe into a local model profile and keeps the probe in
 * a small JSON record. classify_machine drives it: it reads the record, compares the runtime tag
 * and the sorted facts with the current ones, and calls the probe only on a mismatch. Either way
 * the probe then passes through profile_reason, class_of and decide_profile, so the speed verdicts
 * are applied afresh even to a stored probe. The record holds the inputs, not the decision, so a
 * new verdict takes effect without rewriting it. A record that cannot be used counts as absent and
 * leads to a new probe.
 */
#include "velto_app_lib/settings_commands/profile_classify.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "velto_base/files/replace_whole.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings_commands {

namespace {

namespace vjson = velto_base::json;
namespace llm = velto_core::llm;
using velto_core::config::LocalCleanupSize;
using velto_core::trace::LocalProfileLevel;

constexpr std::string_view kProfileTarget = "velto_app::local_profile";

// The backend is cast by its number, here and in probe_of, so the two enums must give the same
// number to the same backend. A value added or moved in one of them alone would be stored under
// the wrong name.
records::BackendProbe probe_record(const BackendProbe& p) {
  return {static_cast<records::ComputeBackend>(p.backend), p.device, p.device_total_mib};
}

BackendProbe probe_of(const records::BackendProbe& p) {
  BackendProbe out;
  out.backend = static_cast<llm::local_runtime::LocalBackend>(p.backend);
  out.device = p.device;
  out.device_total_mib = p.device_total_mib;
  return out;
}

// Any adapter not marked as software counts, whatever its memory. A 512 MiB card is enough here,
// though profile_reason would not call it a separate GPU.
bool has_hardware_adapter(const MachineFacts& f) {
  return std::any_of(f.adapters.begin(), f.adapters.end(), [](const records::GpuAdapter& a) { return !a.software; });
}

}  // namespace

std::string_view profile_reason_text(ProfileReason reason) {
  switch (reason) {
    case ProfileReason::Cpu8gbOrLess: return "cpu_8gb_or_less";
    case ProfileReason::Cpu: return "cpu";
    case ProfileReason::AppleSilicon: return "apple_silicon";
    case ProfileReason::SeparateGpu: return "separate_gpu";
    case ProfileReason::NoSeparateGpu: return "no_separate_gpu";
  }
  // Reached only if the value is none of the enumerators. The switch has no default, so a compiler
  // can warn when a new reason is left out.
  return "cpu";
}

// NoSeparateGpu shares Base with a plain CPU: a GPU backend alone does not raise the class without
// Apple silicon or a large enough card.
LocalProfileLevel class_of(ProfileReason reason) {
  switch (reason) {
    case ProfileReason::Cpu8gbOrLess: return LocalProfileLevel::Low;
    case ProfileReason::AppleSilicon:
    case ProfileReason::SeparateGpu: return LocalProfileLevel::Gpu;
    case ProfileReason::Cpu:
    case ProfileReason::NoSeparateGpu: return LocalProfileLevel::Base;
  }
  return LocalProfileLevel::Base;
}

std::string_view probe_source_text(ProbeSource source) {
  switch (source) {
    case ProbeSource::Stored: return "stored";
    case ProbeSource::Probed: return "probed";
    case ProbeSource::Unsaved: return "unsaved";
  }
  return "probed";
}

// Each of the three keys must appear exactly once: the flags reject a second one, and the check
// after the loop rejects a missing one. Keys with other names are passed over. One bad part
// discards the whole record, so facts are never paired with a probe from elsewhere.
std::optional<MachineRecord> read_machine_record_text(std::string_view text) {
  auto value = vjson::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  std::optional<MachineRecord> out(std::in_place);
  bool facts = false, probe = false, runtime = false;
  for (const auto& m : value->members()) {
    if (m.key == "facts") {
      auto r = records::read_machine_facts(m.value);
      if (facts || !r) return std::nullopt;
      out->facts = std::move(*r);
      facts = true;
    } else if (m.key == "probe") {
      auto r = records::read_backend_probe(m.value);
      if (probe || !r) return std::nullopt;
      out->probe = probe_of(*r);
      probe = true;
    } else if (m.key == "runtime") {
      if (runtime || !m.value.is_string()) return std::nullopt;
      out->runtime = std::string(m.value.as_string());
      runtime = true;
    }
  }
  if (!facts || !probe || !runtime) return std::nullopt;
  return out;
}

std::optional<MachineRecord> read_machine_record(const std::filesystem::path& path) {
  // The machine's facts and probes are a few kilobytes; a bigger file is damaged and reads as none.
  constexpr std::size_t kMaxRecordBytes = 1u << 20;
  auto text = velto_base::files::read_whole_file(path, kMaxRecordBytes);
  if (!text) return std::nullopt;
  return read_machine_record_text(*text);
}

// Writes the keys in the fixed order facts, probe, runtime. If the writer fails the text is "{}",
// which read_machine_record_text rejects for its missing keys, so it leads to a new probe and not
// to a half-filled record.
std::string write_machine_record(const MachineRecord& record) {
  vjson::Writer w;
  w.begin_object();
  w.key("facts");
  vjson::write(w, record.facts);
  w.key("probe");
  vjson::write(w, probe_record(record.probe));
  w.key("runtime");
  w.string(record.runtime);
  w.end_object();
  return std::move(w).finish().value_or("{}");
}

// Works on its own copy, so the caller's order stays as it was. Without the sort, adapters listed
// as A, B one time and B, A the next would compare unequal and cause a needless probe.
MachineFacts comparable_machine_facts(MachineFacts facts) {
  std::sort(facts.adapters.begin(), facts.adapters.end(), [](const records::GpuAdapter& a, const records::GpuAdapter& b) {
    return std::tie(a.name, a.dedicated_mib, a.software) < std::tie(b.name, b.dedicated_mib, b.software);
  });
  return facts;
}

std::string adapters_summary(const std::vector<records::GpuAdapter>& adapters) {
  if (adapters.empty()) return "none";
  std::string out;
  for (const auto& a : adapters) {
    // Each piece is non-empty, so an empty string marks the first adapter and no separator leads
    // the text.
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {} MiB{}", a.name.value_or("unnamed"), a.dedicated_mib, a.software ? " software" : "");
  }
  return out;
}

// The probe's backend is asked first: a machine whose probe answers Cpu is judged by its memory
// alone, whatever cards it has. Unknown memory gives Cpu, not the lowest class, and exactly 8 GB
// still counts as low.
ProfileReason profile_reason(const BackendProbe& probe, const MachineFacts& facts) {
  if (probe.backend != llm::local_runtime::LocalBackend::Cpu) {
    if (facts.apple_silicon) return ProfileReason::AppleSilicon;
    // 3840 MiB, not 4096: a "4 GB" card reports a little less.
    const bool separate = std::any_of(facts.adapters.begin(), facts.adapters.end(), [](const records::GpuAdapter& a) {
      return !a.software && a.dedicated_mib >= 3840;
    });
    return separate ? ProfileReason::SeparateGpu : ProfileReason::NoSeparateGpu;
  }
  return facts.ram_gb && *facts.ram_gb <= 8 ? ProfileReason::Cpu8gbOrLess : ProfileReason::Cpu;
}

ProfileDecision decide_profile(LocalProfileLevel machine_class, const BackendProbe& probe, const SpeedCheckStore& verdicts,
                               std::string_view runtime) {
  // No verdict can lift a Low machine, so the store is not consulted.
  if (machine_class == LocalProfileLevel::Low) return {LocalProfileLevel::Low, LocalCleanupSize::Small};
  if (machine_class == LocalProfileLevel::Base) {
    const auto base_key =
        llm::local_runtime::speed_check_key(llm::profile_model_table(LocalProfileLevel::Base).small, probe, runtime);
    // An absent verdict also differs from MoveUp and keeps Base. With MoveUp the code goes on to
    // the Gpu rules below, so a Base machine can end at Gpu with the large size, or at Gpu with
    // the small one if the large model has a CleanupToSmall verdict.
    if (settings::find_speed_verdict(verdicts, base_key) != SpeedVerdict::MoveUp) return {LocalProfileLevel::Base, LocalCleanupSize::Small};
  }
  const auto& gpu = llm::profile_model_table(LocalProfileLevel::Gpu);
  // The Gpu table must have a large model, as it is dereferenced without a check.
  const auto large_key = llm::local_runtime::speed_check_key(*gpu.large, probe, runtime);
  if (settings::find_speed_verdict(verdicts, large_key) == SpeedVerdict::CleanupToSmall) {
    return {LocalProfileLevel::Gpu, LocalCleanupSize::Small};
  }
  return {LocalProfileLevel::Gpu, LocalCleanupSize::Large};
}

std::optional<Classified> classify_machine(const ClassifyInputs& in) {
  const auto stored = in.record_path ? read_machine_record(*in.record_path) : std::nullopt;
  Classified out;
  MachineRecord record;
  if (stored && stored->runtime == in.runtime &&
      comparable_machine_facts(stored->facts) == comparable_machine_facts(in.facts)) {
    record = *stored;
    out.source = ProbeSource::Stored;
  } else {
    // An empty function and a probe that returns nothing are treated alike: there is no profile.
    auto probe = in.probe ? in.probe() : std::nullopt;
    if (!probe) return std::nullopt;
    record = {in.facts, *probe, in.runtime};
    // A CPU answer on a machine with a graphics card may be a passing driver problem: not kept.
    const bool doubtful = probe->backend == llm::local_runtime::LocalBackend::Cpu && has_hardware_adapter(in.facts);
    out.source = doubtful ? ProbeSource::Unsaved : ProbeSource::Probed;
    // A doubtful answer leaves an older file untouched. A failed save is only logged, and the
    // fresh probe is still used for this result.
    if (out.source == ProbeSource::Probed && in.record_path) {
      if (auto saved = velto_base::files::replace_whole_file(*in.record_path, write_machine_record(record)); !saved) {
        velto_base::logging::warn(kProfileTarget, "the machine record was not saved", {{"err", saved.error()}});
      }
    }
  }
  // From here on only the record counts. For a stored one, the facts handed back keep the adapter
  // order of the file, not that of the inputs.
  out.reason = profile_reason(record.probe, record.facts);
  const auto machine_class = class_of(out.reason);
  const auto decision = decide_profile(machine_class, record.probe, in.verdicts, record.runtime);
  // The level in force and the machine's own class are kept apart, since a MoveUp verdict can make
  // them differ.
  out.profile = LocalProfile{record.probe, decision.level, decision.default_size, machine_class, record.runtime};
  out.facts = record.facts;
  return out;
}

}  // namespace velto_app_lib::settings_commands
