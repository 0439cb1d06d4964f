/*
 * Decides whether a requested switch of the meeting-notes model may take effect, and converts that
 * request from and to JSON. Reading accepts an object tagged by "kind" or an array that starts
 * with the kind; both end in one shared builder that differs only in how it finds a value. The
 * check then compares the request with the route the changed settings would yield and answers with
 * success or a sentence for the user.
 */
#include "velto_app_lib/settings_commands/notes_switch.hpp"

#include <fmt/format.h>

namespace velto_app_lib::settings_commands {

// Success needs the candidate route to match the choice in kind and in the values that belong to
// that kind. A mismatch with a known remedy gets its own sentence; the others break out of the
// switch and share the general one at the end. The provider argument only selects the name shown
// in the missing-key sentence; the match itself uses the choice's provider.
std::expected<void, std::string> meeting_notes_route_check(const MeetingNotesSwitch& choice,
                                                           const settings::NotesProviderRoute& candidate,
                                                           velto_core::config::CloudProvider provider) {
  namespace cfg = velto_core::config;
  using Kind = settings::NotesProviderRoute::Kind;
  using Refusal = settings::NotesRouteRefusal;
  constexpr std::string_view kChanged = "Your cleanup settings changed, so this stayed off.";
  switch (choice.kind) {
    case MeetingNotesSwitch::Kind::Off:
      if (candidate.kind == Kind::None) return {};
      break;
    case MeetingNotesSwitch::Kind::Cloud: {
      if (candidate.kind == Kind::Cloud && candidate.provider == choice.provider) return {};
      if (candidate.kind == Kind::Refused && candidate.refusal == Refusal::HostedKeyMissing) {
        const std::string_view shown = provider == cfg::CloudProvider::OpenRouter  ? "OpenRouter"
                                       : provider == cfg::CloudProvider::Anthropic ? "Anthropic"
                                                                                   : "OpenAI";
        return std::unexpected(fmt::format("Add your {} key first.", shown));
      }
      break;
    }
    case MeetingNotesSwitch::Kind::OwnServer:
      // Address and model are compared as they stand, with no normalizing, so an address that
      // differs only by a trailing slash counts as changed settings.
      if (candidate.kind == Kind::OwnServer && candidate.base_url == choice.base_url && candidate.model == choice.model) {
        return {};
      }
      if (candidate.kind == Kind::Refused && candidate.refusal == Refusal::OwnServerContextUnknown) {
        return std::unexpected("Add the server’s context size to use it for meetings.");
      }
      break;
  }
  return std::unexpected(std::string(kChanged));
}

}  // namespace velto_app_lib::settings_commands

namespace {
namespace nsj = velto_base::json;
using velto_app_lib::settings_commands::MeetingNotesSwitch;

nsj::Result<std::string> switch_text(const nsj::Value& v) {
  if (!v.is_string()) return std::unexpected(nsj::invalid_type(v, "a string"));
  return v.as_string();
}

// The variant's values by key (object form) or by position after the kind (array form).
nsj::Result<MeetingNotesSwitch> switch_of(std::string_view kind, const nsj::Value& v, bool positional) {
  constexpr std::string_view kinds[] = {"off", "cloud", "ownServer"};
  const nsj::Value* at[2] = {nullptr, nullptr};
  // Finds one value of the variant and returns a pointer into the parsed document, so the result
  // is valid only while that document lives.
  auto slot = [&](std::size_t i, std::string_view key) -> nsj::Result<const nsj::Value*> {
    if (positional) {
      // Element 0 is the kind, so value i sits at i + 1. For ["cloud"], value 0 needs index 1, and
      // the size 1 <= 1 is refused.
      if (v.items().size() <= i + 1) return std::unexpected(nsj::invalid_length(v.items().size(), "the choice's values", v.pos()));
      return &v.items()[i + 1];
    }
    const nsj::Value* found = nullptr;
    for (const auto& m : v.members()) {
      if (m.key != key) continue;
      // The scan runs on after a match so that a repeated key is refused instead of one of its
      // values winning silently.
      if (found) return std::unexpected(nsj::duplicate_field(key, m.value.pos()));
      found = &m.value;
    }
    if (!found) return std::unexpected(nsj::missing_field(key, v.pos()));
    return found;
  };
  MeetingNotesSwitch out;
  // A default-constructed switch already has kind Off, and no further values are looked up for it.
  if (kind == "off") return out;
  if (kind == "cloud") {
    auto p = slot(0, "provider");
    if (!p) return std::unexpected(p.error());
    auto provider = nsj::Codec<velto_core::config::CloudProvider>::read(**p);
    if (!provider) return std::unexpected(provider.error());
    out.kind = MeetingNotesSwitch::Kind::Cloud;
    out.provider = *provider;
    return out;
  }
  if (kind == "ownServer") {
    auto u = slot(0, "baseUrl");
    if (!u) return std::unexpected(u.error());
    auto m = slot(1, "model");
    if (!m) return std::unexpected(m.error());
    at[0] = *u;
    at[1] = *m;
    // Both values are located before either is checked for its type, so a missing model is
    // reported ahead of a base URL that is not a string.
    auto url = switch_text(*at[0]);
    if (!url) return std::unexpected(url.error());
    auto model = switch_text(*at[1]);
    if (!model) return std::unexpected(model.error());
    out.kind = MeetingNotesSwitch::Kind::OwnServer;
    out.base_url = std::move(*url);
    out.model = std::move(*model);
    return out;
  }
  return std::unexpected(nsj::unknown_variant(kind, kinds, v.pos()));
}
}  // namespace

// The outer shape picks the form: an array needs at least its kind, an object needs exactly one
// "kind" member, and anything else is a type error.
nsj::Result<MeetingNotesSwitch> nsj::Codec<MeetingNotesSwitch>::read(const nsj::Value& v) {
  if (v.is_array()) {
    if (v.items().empty()) return std::unexpected(nsj::invalid_length(0, "a choice with its kind", v.pos()));
    auto kind = switch_text(v.items()[0]);
    if (!kind) return std::unexpected(kind.error());
    return switch_of(*kind, v, true);
  }
  if (!v.is_object()) return std::unexpected(nsj::invalid_type(v, "internally tagged enum MeetingNotesSwitch"));
  const nsj::Value* kind = nullptr;
  for (const auto& m : v.members()) {
    if (m.key != "kind") continue;
    if (kind) return std::unexpected(nsj::duplicate_field("kind", m.value.pos()));
    kind = &m.value;
  }
  if (!kind) return std::unexpected(nsj::missing_field("kind", v.pos()));
  auto name = switch_text(*kind);
  if (!name) return std::unexpected(name.error());
  return switch_of(*name, v, false);
}

// Output uses the object form only, with just the members its kind needs, so what is written here
// can be read back by the object branch above.
void nsj::Codec<MeetingNotesSwitch>::write(nsj::Writer& w, const MeetingNotesSwitch& s) {
  w.begin_object();
  w.key("kind");
  switch (s.kind) {
    case MeetingNotesSwitch::Kind::Off:
      w.string("off");
      break;
    case MeetingNotesSwitch::Kind::Cloud:
      w.string("cloud");
      w.key("provider");
      nsj::Codec<velto_core::config::CloudProvider>::write(w, s.provider);
      break;
    case MeetingNotesSwitch::Kind::OwnServer:
      w.string("ownServer");
      w.key("baseUrl");
      w.string(s.base_url);
      w.key("model");
      w.string(s.model);
      break;
  }
  w.end_object();
}
