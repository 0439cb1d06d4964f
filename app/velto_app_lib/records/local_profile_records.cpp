/*
 * Turns what is remembered about the machine, its backends and its speed checks into JSON and
 * back. Plain records are described by constexpr field tables, which the macros at the end bind to
 * their codecs, and most public read functions are thin entries over those codecs or over
 * read_choice. StoredVerdict has no table: its codec reads through read_one_verdict and writes the
 * object by hand. Failures travel up as json::Result errors, so no half-read record is handed out.
 */
#include "velto_app_lib/records/local_profile_records.hpp"

namespace velto_app_lib::records {

namespace {

constexpr auto kGpuAdapter = json::Fields{
    json::opt("name", &GpuAdapter::name),
    json::req("dedicated_mib", &GpuAdapter::dedicated_mib),
    json::req("software", &GpuAdapter::software),
};

constexpr auto kMachineFacts = json::Fields{
    json::req("apple_silicon", &MachineFacts::apple_silicon),
    json::req("adapters", &MachineFacts::adapters),
    json::opt("chip", &MachineFacts::chip),
    json::opt("ram_gb", &MachineFacts::ram_gb),
};

constexpr auto kBackendProbe = json::Fields{
    json::req<ChoiceCodec<ComputeBackend>>("backend", &BackendProbe::backend),
    json::opt("device", &BackendProbe::device),
    json::opt("device_total_mib", &BackendProbe::device_total_mib),
};

// The runtime's backend under the names of the exchanged set, whose order it shares.
static_assert(static_cast<int>(LocalBackend::Rocm) == static_cast<int>(ComputeBackend::Rocm) &&
              static_cast<int>(LocalBackend::Metal) == static_cast<int>(ComputeBackend::Metal));
// Reads and writes a LocalBackend by way of ComputeBackend, casting the number in both directions.
// The cast follows the value, not the enumerator's name, so the two enums have to change together;
// the assertion above stops the build if Rocm or Metal drift apart.
struct LocalBackendCodec {
  [[nodiscard]] static json::Result<LocalBackend> read(const json::Value& v) {
    auto r = read_choice<ComputeBackend>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<LocalBackend>(*r);
  }
  static void write(json::Writer& w, LocalBackend b) { w.string(choice_name(static_cast<ComputeBackend>(b))); }
};

constexpr auto kSpeedCheckKey = json::Fields{
    json::req("model", &SpeedCheckKey::model),
    json::req("prompt", &SpeedCheckKey::prompt),
    json::req<LocalBackendCodec>("backend", &SpeedCheckKey::backend),
    json::opt("device", &SpeedCheckKey::device),
    json::req("runtime", &SpeedCheckKey::runtime),
};

// A time kept beside `key` and `verdict`: absent, null, or a whole non-negative 64-bit count.
json::Result<void> read_time(const json::Value::Member& m, std::optional<std::uint64_t>& out, bool& seen) {
  if (seen) return std::unexpected(json::duplicate_field(m.key, m.key_pos));
  // Raised before the null test, so a null counts as an occurrence: {"short_ms":null,"short_ms":5}
  // fails on the second member as a duplicate, though `out` is still empty.
  seen = true;
  if (m.value.is_null()) return {};
  auto r = json::read<std::uint64_t>(m.value);
  if (!r) return std::unexpected(std::move(r.error()));
  out = *r;
  return {};
}

// Goes over the members in two passes: the first reads key and verdict and sets everything else
// aside, the second reads the times. A bad time is thus reported only when key and verdict are
// good: {"short_ms":"x"} fails for its missing key, not for the text.
json::Result<StoredVerdict> read_one_verdict(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct StoredVerdict"));
  StoredVerdict out;
  bool have_key = false;
  bool have_verdict = false;
  // Holds addresses of members of `v`, not copies, so `v` has to stay unchanged until the second
  // loop ends.
  std::vector<const json::Value::Member*> kept;
  for (const auto& m : v.members()) {
    if (m.key == "key") {
      if (have_key) return std::unexpected(json::duplicate_field("key", m.key_pos));
      auto key = json::read<SpeedCheckKey>(m.value);
      if (!key) return std::unexpected(std::move(key.error()));
      out.key = std::move(*key);
      have_key = true;
    } else if (m.key == "verdict") {
      if (have_verdict) return std::unexpected(json::duplicate_field("verdict", m.key_pos));
      auto verdict = read_choice<SpeedVerdict>(m.value);
      if (!verdict) return std::unexpected(std::move(verdict.error()));
      out.verdict = *verdict;
      have_verdict = true;
    } else {
      kept.push_back(&m);
    }
  }
  if (!have_key) return std::unexpected(json::missing_field("key", v.pos()));
  if (!have_verdict) return std::unexpected(json::missing_field("verdict", v.pos()));
  // The times sit in the same object as the key, so they are looked at only once it is whole.
  bool short_seen = false;
  bool long_seen = false;
  for (const auto* m : kept) {
    // Starts as success and stays so for a name that is neither time, which is how unknown
    // members, even repeated ones, are ignored.
    json::Result<void> ok;
    if (m->key == "short_ms") ok = read_time(*m, out.short_ms, short_seen);
    if (m->key == "long_ms") ok = read_time(*m, out.long_ms, long_seen);
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return out;
}

}  // namespace

json::Result<MachineFacts> read_machine_facts(const json::Value& v) { return json::read<MachineFacts>(v); }
json::Result<std::vector<GpuAdapter>> read_gpu_adapters(const json::Value& v) { return json::read<std::vector<GpuAdapter>>(v); }
json::Result<BackendProbe> read_backend_probe(const json::Value& v) { return json::read<BackendProbe>(v); }
json::Result<ComputeBackend> read_compute_backend(const json::Value& v) { return read_choice<ComputeBackend>(v); }

json::Result<std::vector<StoredVerdict>> read_stored_verdicts(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<StoredVerdict> out;
  // Entries are not compared with one another, so two verdicts with the same key both stay in the
  // list.
  for (const auto& item : v.items()) {
    auto one = read_one_verdict(item);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

std::string write_stored_verdicts(const std::vector<StoredVerdict>& verdicts) {
  // When no text can be produced the result is an empty list, so the caller gets an array either
  // way.
  return json::to_text(verdicts).value_or("[]");
}

}  // namespace velto_app_lib::records

// A stored verdict has only its object form; its codec writes and reads that.
velto_base::json::Result<velto_app_lib::records::StoredVerdict> velto_base::json::Codec<velto_app_lib::records::StoredVerdict>::read(
    const velto_base::json::Value& v) {
  return velto_app_lib::records::read_one_verdict(v);
}
// Both time keys are written even when their optionals are empty. The verdict goes out through
// choice_name, the counterpart of read_choice in read_one_verdict.
void velto_base::json::Codec<velto_app_lib::records::StoredVerdict>::write(velto_base::json::Writer& w,
                                                                           const velto_app_lib::records::StoredVerdict& x) {
  w.begin_object();
  w.key("key");
  velto_base::json::write(w, x.key);
  w.key("verdict");
  w.string(velto_app_lib::records::choice_name(x.verdict));
  w.key("short_ms");
  velto_base::json::write(w, x.short_ms);
  w.key("long_ms");
  velto_base::json::write(w, x.long_ms);
  w.end_object();
}

// Builds three things from one token: GpuAdapter gives the type, the text "struct GpuAdapter" and
// the table kGpuAdapter. A record added here needs a table named k plus its type name.
#define VELTO_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_RECORD(GpuAdapter)
VELTO_RECORD(MachineFacts)
VELTO_RECORD(BackendProbe)
#undef VELTO_RECORD
VELTO_JSON_RECORD(velto_core::llm::local_runtime::SpeedCheckKey, "struct SpeedCheckKey",
                  velto_app_lib::records::kSpeedCheckKey)
