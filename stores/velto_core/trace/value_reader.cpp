/*
 * Turns names in JSON into enumerators and back. read_tagged splits a value into name and content,
 * find_name turns the name into an index, and read_unit_value chains the two for values that carry
 * no content. The codecs generated by the macro cast that index to the enumerator, while
 * InputTransportValue looks it up in the settings' own table.
 */
#include "velto_core/trace/value_reader.hpp"

#include <vector>

#include "velto_core/trace/codecs.hpp"

namespace velto_core::trace::reading {

velto_base::json::Error expected_value(velto_base::json::Pos pos) { return {"expected value", pos}; }

velto_base::json::Result<Tagged> read_tagged(const velto_base::json::Value& v) {
  if (v.is_string()) return Tagged{v.as_string(), nullptr, v.pos()};
  if (v.is_object()) {
    const auto members = v.members();
    if (members.empty()) return std::unexpected(expected_value(v.pos()));
    // The error points at the second key, the first place where the object stops being a tagged
    // value.
    if (members.size() > 1) return std::unexpected(expected_value(members[1].key_pos));
    // The content is borrowed from the tree, so a Tagged must not outlive the value it was read
    // from.
    return Tagged{members[0].key, &members[0].value, members[0].key_pos};
  }
  return std::unexpected(expected_value(v.pos()));
}

velto_base::json::Result<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names, velto_base::json::Pos pos) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(velto_base::json::unknown_variant(name, names, pos));
}

velto_base::json::Result<std::size_t> read_unit_value(const velto_base::json::Value& v, std::span<const std::string_view> names) {
  auto tagged = read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = find_name(tagged->name, names, tagged->pos);
  if (!index) return index;
  // The name is checked first, so an unknown name is reported even when its content is wrong too.
  // `{"pasted":null}` reads like `"pasted"`, but `{"pasted":{}}` is refused.
  if (tagged->content && !tagged->content->is_null()) {
    return std::unexpected(velto_base::json::invalid_type(*tagged->content, "unit"));
  }
  return index;
}

// Only the string form is refused here. An object form holding null passes with a pointer to that
// null, so the caller still has to check the kind of the content.
velto_base::json::Result<const velto_base::json::Value*> struct_variant_content(const Tagged& t) {
  if (!t.content) return std::unexpected(velto_base::json::Error{"invalid type: unit variant, expected struct variant", t.pos});
  return t.content;
}

}  // namespace velto_core::trace::reading

namespace {

namespace json = velto_base::json;
namespace reading = velto_core::trace::reading;

template <class E>
[[nodiscard]] velto_base::json::Result<E> read_value_set(const velto_base::json::Value& v) {
  const auto& names = velto_core::trace::ValueSet<E>::names;
  auto index = reading::read_unit_value(v, names);
  if (!index) return std::unexpected(std::move(index.error()));
  // The cast relies on enumerators counting from 0 in the order of the names: "no_speech" is at
  // index 4, which is NoSpeech. Reordering one list without the other still compiles but reads
  // wrong values.
  return static_cast<E>(*index);
}

}  // namespace

// Members of a Codec specialisation must be defined in a namespace that encloses it, hence the
// global scope. Name lookup from inside Codec doesn't reach velto_core::trace, which is why
// read_value_set sits in a global unnamed namespace.
#define VELTO_TRACE_VALUE_CODEC_DEFINE(E)                                      \
  velto_base::json::Result<E> velto_base::json::Codec<E>::read(const velto_base::json::Value& v) { \
    return read_value_set<E>(v);                                                               \
  }                                                                                            \
  void velto_base::json::Codec<E>::write(velto_base::json::Writer& w, E e) { w.string(velto_core::trace::name_of(e)); }

VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::DictationOutcome)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::AsrStrategy)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::AsrFallbackReason)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::DictationTrigger)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::AutoStopCause)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::ClipboardFallbackCause)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::VadDecision)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::LocalProfileLevel)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::Capability)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::MeetingPhase)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::MeetingTrack)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::CompletionReason)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::MeetingStartSource)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::NotesState)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::NotesBackend)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::AsrEngineMode)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::AsrFallbackCause)
VELTO_TRACE_VALUE_CODEC_DEFINE(velto_core::trace::EchoBypass)
#undef VELTO_TRACE_VALUE_CODEC_DEFINE

namespace velto_core::trace::reading {
namespace {

// The settings' names of the transports, in their order.
const std::vector<std::string_view>& input_transport_names() {
  // read_unit_value wants a contiguous run of plain names, while the settings' table pairs each
  // text with a value. The names are copied out once, on the first call.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& n : velto_base::json::Codec<InputTransport>::names) out.push_back(n.text);
    return out;
  }();
  return names;
}

}  // namespace

velto_base::json::Result<InputTransport> InputTransportValue::read(const velto_base::json::Value& v) {
  auto index = read_unit_value(v, input_transport_names());
  if (!index) return std::unexpected(std::move(index.error()));
  // The index is valid for this table because the name list was built from it in the same order.
  // No cast is involved, so the enumerators' numeric values don't matter here.
  return velto_base::json::Codec<InputTransport>::names[*index].value;
}

void InputTransportValue::write(velto_base::json::Writer& w, InputTransport t) { w.string(config::serialize_input_transport(t)); }

}  // namespace velto_core::trace::reading
