/*
 * Turns a JSON value into the telemetry setup signal, given either as an object tagged by "kind"
 * or as an array whose first item is the kind. Both forms find the kind first, take the expected
 * fields from fields_of, let check_field vet each value as it is met, and end in build, which
 * reads the values again and makes the signal. SignalFields carries only pointers to the values
 * between those steps. The order of the checks decides which error is reported when several things
 * are wrong.
 */
#include "velto_app_lib/records/setup_signal.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::records {

namespace tel = velto_core::telemetry;
using velto_base::json::Error;
using velto_base::json::Result;
using velto_base::json::Value;

namespace {

// The order must match kSignalKinds, because signal_kind casts an index in that array straight to
// this enum.
enum class SignalKind : std::uint8_t { Step, Try, Permission, Download };

constexpr std::array<std::string_view, 4> kSignalKinds = {"step", "try", "permission", "download"};

Result<SignalKind> signal_kind(const Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  for (std::size_t i = 0; i < kSignalKinds.size(); ++i) {
    // For example "permission" is found at index 2, which is SignalKind::Permission.
    if (v.as_string() == kSignalKinds[i]) return static_cast<SignalKind>(i);
  }
  return std::unexpected(json::unknown_variant(v.as_string(), kSignalKinds, v.pos()));
}

// The fields of one variant, taken by name from members in visiting order or by position.
struct SignalFields {
  std::array<std::string_view, 2> names{};
  std::size_t count = 0;
  // Borrowed pointers to the values being read; null means the field has not been given yet.
  std::array<const Value*, 2> values{};
};

SignalFields fields_of(SignalKind kind) {
  switch (kind) {
    case SignalKind::Step: return {{"screen", "event"}, 2, {}};
    // A count of 1 keeps the loops off the second slot, which this variant does not use.
    case SignalKind::Try: return {{"result", ""}, 1, {}};
    case SignalKind::Permission: return {{"permission", "state"}, 2, {}};
    case SignalKind::Download: return {{"tier", "result"}, 2, {}};
  }
  return {};
}

std::string_view variant_name(SignalKind kind) {
  switch (kind) {
    case SignalKind::Step: return "struct variant SetupSignal::Step";
    case SignalKind::Try: return "struct variant SetupSignal::Try";
    case SignalKind::Permission: return "struct variant SetupSignal::Permission";
    case SignalKind::Download: return "struct variant SetupSignal::Download";
  }
  return {};
}

// Reads slot 0 as A and slot 1 as B, then lets make build the variant from the two. Both pointers
// are followed without a test, so the caller must have filled both slots.
template <class A, class B>
Result<tel::SetupSignal> pair_of(const SignalFields& f, auto make) {
  auto a = read_choice<A>(*f.values[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = read_choice<B>(*f.values[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  return tel::SetupSignal{make(*a, *b)};
}

// Reads the field values in place once each is known to be there. An object's fields are
// read in visiting order, so the caller has checked them in that order already.
Result<tel::SetupSignal> build(SignalKind kind, const SignalFields& f) {
  switch (kind) {
    case SignalKind::Step:
      return pair_of<SetupStep, tel::StepEvent>(f, [](auto s, auto e) { return tel::SetupSignal::Step{s, e}; });
    // With a single field there is no second slot to read, so pair_of would follow a null pointer
    // here.
    case SignalKind::Try: {
      auto r = read_choice<tel::TryResult>(*f.values[0]);
      if (!r) return std::unexpected(std::move(r.error()));
      return tel::SetupSignal{tel::SetupSignal::Try{*r}};
    }
    case SignalKind::Permission:
      return pair_of<tel::SetupPermission, tel::PermissionState>(
          f, [](auto p, auto s) { return tel::SetupSignal::Permission{p, s}; });
    case SignalKind::Download:
      return pair_of<tel::ModelTier, tel::DownloadResult>(f, [](auto t, auto r) { return tel::SetupSignal::Download{t, r}; });
  }
  return std::unexpected(Error{"unknown setup signal", {}});
}

// Keeps only the verdict and drops the value read; build reads it again later. The slot numbers
// follow the names in fields_of, so reordering those names means reordering the types here and in
// build.
Result<void> check_field(SignalKind kind, std::size_t slot, const Value& v) {
  // Each field is checked alone so that the first wrong one in visiting order is reported.
  switch (kind) {
    case SignalKind::Step:
      if (slot == 0) {
        if (auto x = read_choice<SetupStep>(v); !x) return std::unexpected(x.error());
      } else if (auto x = read_choice<tel::StepEvent>(v); !x) {
        return std::unexpected(x.error());
      }
      return {};
    case SignalKind::Try:
      if (auto x = read_choice<tel::TryResult>(v); !x) return std::unexpected(x.error());
      return {};
    case SignalKind::Permission:
      if (slot == 0) {
        if (auto x = read_choice<tel::SetupPermission>(v); !x) return std::unexpected(x.error());
      } else if (auto x = read_choice<tel::PermissionState>(v); !x) {
        return std::unexpected(x.error());
      }
      return {};
    case SignalKind::Download:
      if (slot == 0) {
        if (auto x = read_choice<tel::ModelTier>(v); !x) return std::unexpected(x.error());
      } else if (auto x = read_choice<tel::DownloadResult>(v); !x) {
        return std::unexpected(x.error());
      }
      return {};
  }
  return {};
}

Result<tel::SetupSignal> from_object(const Value& v) {
  // The argument object holds each name once (the last one given) and is visited in ascending
  // byte order of the names.
  std::vector<const Value::Member*> members;
  for (const auto& m : v.members()) members.push_back(&m);
  // The sort must be stable: members with the same name keep the order they were given in, so the
  // last one given stands last in its group.
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
  // Going backwards, unique keeps the first of each group it meets, which is the last one given,
  // and packs the survivors at the back. With a1, a2, b1 it keeps b1 and a2, kept.base() points at
  // a2, and the erase below drops only the front element.
  auto kept = std::unique(members.rbegin(), members.rend(), [](auto* a, auto* b) { return a->key == b->key; });
  members.erase(members.begin(), kept.base());
  std::optional<SignalKind> kind;
  // Fields wait here because some names sort before "kind", such as "event", and cannot be checked
  // until the kind is known. A bad kind is therefore reported ahead of a bad field.
  std::vector<const Value::Member*> rest;
  for (const auto* m : members) {
    if (m->key == "kind") {
      auto k = signal_kind(m->value);
      if (!k) return std::unexpected(std::move(k.error()));
      kind = *k;
    } else {
      rest.push_back(m);
    }
  }
  if (!kind) return std::unexpected(json::missing_field("kind", v.pos()));
  SignalFields f = fields_of(*kind);
  for (const auto* m : rest) {
    for (std::size_t i = 0; i < f.count; ++i) {
      // A member whose name fits no slot falls through both loops and is ignored, not refused.
      if (m->key != f.names[i]) continue;
      // The outer loop follows the sorted names, not the slots: for a step, "event" (slot 1) is
      // checked before "screen" (slot 0).
      if (auto ok = check_field(*kind, i, m->value); !ok) return std::unexpected(ok.error());
      f.values[i] = &m->value;
    }
  }
  // Missing fields are looked for only after the given ones have passed, and in slot order, so a
  // step lacking both fields reports "screen".
  for (std::size_t i = 0; i < f.count; ++i) {
    if (!f.values[i]) return std::unexpected(json::missing_field(f.names[i], v.pos()));
  }
  return build(*kind, f);
}

Result<tel::SetupSignal> from_array(const Value& v) {
  const auto items = v.items();
  if (items.empty()) return std::unexpected(json::missing_field("kind", v.pos()));
  auto kind = signal_kind(items[0]);
  if (!kind) return std::unexpected(std::move(kind.error()));
  SignalFields f = fields_of(*kind);
  // The kind takes items[0], so field i sits at items[i + 1]; a step with both its fields has
  // three items and given is 2.
  const std::size_t given = items.size() - 1;
  // Values are checked before the length, so a wrong value is reported even when the array is also
  // too short or too long. The smaller of the two counts keeps the index inside both the array and
  // the slots.
  for (std::size_t i = 0; i < std::min(given, f.count); ++i) {
    if (auto ok = check_field(*kind, i, items[i + 1]); !ok) return std::unexpected(ok.error());
    f.values[i] = &items[i + 1];
  }
  // This test also protects build, which would otherwise follow the null pointers of the slots
  // left unfilled.
  if (given < f.count) {
    return std::unexpected(json::invalid_length(given, json::with_elements(variant_name(*kind), f.count), v.pos()));
  }
  if (given > f.count) {
    return std::unexpected(json::invalid_length(
        given, f.count == 1 ? std::string("1 element in sequence") : std::to_string(f.count) + " elements in sequence",
        v.pos()));
  }
  return build(*kind, f);
}

}  // namespace

Result<tel::SetupSignal> read_setup_signal(const Value& v) {
  if (v.is_object()) return from_object(v);
  if (v.is_array()) return from_array(v);
  return std::unexpected(json::invalid_type(v, "internally tagged enum SetupSignal"));
}

}  // namespace velto_app_lib::records
