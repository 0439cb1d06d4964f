/*
 * Reads and writes meeting states, the ends of sealed meetings and capability names as JSON. The
 * parsed value goes to a codec, which splits it into a name and its content, looks the name up in
 * a table and uses the index to choose how the content is read. A sealed state holds a SealedEnd,
 * so its codec calls on the other one through the "ends" field. Reading and writing share the same
 * field tables, which keeps member names alike on both sides. Errors are passed up unchanged at
 * every step.
 */
#include "velto_core/trace/meeting_state.hpp"

#include <tuple>

#include "velto_core/trace/codecs.hpp"
#include "velto_core/trace/value_reader.hpp"

namespace velto_core::trace {
namespace {

// "processing" is an older name of recording, listed first in errors.
constexpr std::string_view kStateNames[] = {"processing", "recording", "sealed", "complete", "interrupted"};
// Matched to kStateNames by index, so a name added or moved there needs the same change here. The
// index cannot simply be cast to Kind, because recording has two names: "sealed" is index 2, while
// the enumerator with value 2 is Complete.
constexpr MeetingState::Kind kStateKinds[] = {MeetingState::Kind::Recording, MeetingState::Kind::Recording,
                                              MeetingState::Kind::Sealed, MeetingState::Kind::Complete,
                                              MeetingState::Kind::Interrupted};

}  // namespace

velto_base::json::Result<MeetingState::Kind> read_meeting_state_tag(std::string_view name, velto_base::json::Pos pos) {
  auto index = reading::find_name(name, kStateNames, pos);
  if (!index) return std::unexpected(std::move(index.error()));
  return kStateKinds[*index];
}

std::string serialize_meeting_state(const MeetingState& state) {
  auto text = velto_base::json::to_text(state, velto_base::json::Style::Compact);
  // The signature has no place for an error, so a failed write comes back as an empty string.
  return text ? std::move(*text) : std::string();
}

velto_base::json::Result<MeetingState> deserialize_meeting_state(std::string_view text) {
  return velto_base::json::from_text<MeetingState>(text);
}

velto_base::json::Result<SealedEnd> deserialize_sealed_end(std::string_view text) { return velto_base::json::from_text<SealedEnd>(text); }

velto_base::json::Result<InterruptReason> deserialize_interrupt_reason(std::string_view text) {
  return velto_base::json::from_text<InterruptReason>(text);
}

velto_base::json::Result<Capability> read_capability_name(std::string_view name, velto_base::json::Pos pos) {
  const auto& names = ValueSet<Capability>::names;
  auto index = reading::find_name(name, names, pos);
  if (!index) return std::unexpected(std::move(index.error()));
  // Here the index is cast directly, so the names in ValueSet<Capability> must stand in the order
  // of the enumerators, counted from zero.
  return static_cast<Capability>(*index);
}

velto_base::json::Result<Capability> deserialize_capability(std::string_view text) { return velto_base::json::from_text<Capability>(text); }

velto_base::json::Result<std::optional<Capability>> deserialize_optional_capability(std::string_view text) {
  return velto_base::json::from_text<std::optional<Capability>>(text);
}

Capability sample_capability(std::uint64_t dictations, std::uint64_t meetings) {
  // Has to come before the single checks, or a dictation running beside a meeting would count as
  // Dictation. Counts of 2 and 1 give Both, 0 and 3 give Meeting, 0 and 0 give Idle.
  if (dictations > 0 && meetings > 0) return Capability::Both;
  if (dictations > 0) return Capability::Dictation;
  if (meetings > 0) return Capability::Meeting;
  return Capability::Idle;
}

}  // namespace velto_core::trace

namespace json = velto_base::json;
namespace reading = velto_core::trace::reading;
using namespace velto_core::trace;

namespace {

// These small structs mirror the inner JSON objects, so that the record functions have members to
// point at. They exist only while reading or writing.
struct CompletionFields {
  CompletionReason reason = CompletionReason::Stopped;
};
struct InterruptFields {
  InterruptReason reason;
};
struct SealedFields {
  SealedEnd ends;
};

constexpr auto kCompletionFields = velto_base::json::Fields{velto_base::json::req("reason", &CompletionFields::reason)};
constexpr auto kInterruptFields = velto_base::json::Fields{velto_base::json::req("reason", &InterruptFields::reason)};
constexpr auto kSealedFields = velto_base::json::Fields{velto_base::json::req("ends", &SealedFields::ends)};

// The order matters: the reader takes index 0 as completed, and the writer picks its key by
// position.
constexpr std::string_view kEndNames[] = {"completed", "interrupted"};

}  // namespace

// For {"completed":{"reason":...}} the tag is "completed", the lookup gives 0, and the inner
// object is read as CompletionFields. An unknown name is refused before its content is looked at.
velto_base::json::Result<SealedEnd> velto_base::json::Codec<SealedEnd>::read(const velto_base::json::Value& v) {
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto index = reading::find_name(tagged->name, kEndNames, tagged->pos);
  if (!index) return std::unexpected(std::move(index.error()));
  auto content = reading::struct_variant_content(*tagged);
  if (!content) return std::unexpected(std::move(content.error()));
  if (*index == 0) {
    // The content result holds a pointer to the value, hence the two stars. The record name passed
    // along is for error messages.
    auto fields = velto_base::json::read_record<CompletionFields>(**content, "struct variant SealedEnd::Completed",
                                                      kCompletionFields, true);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return SealedEnd::completed(fields->reason);
  }
  auto fields = velto_base::json::read_record<InterruptFields>(**content, "struct variant SealedEnd::Interrupted",
                                                   kInterruptFields, true);
  if (!fields) return std::unexpected(std::move(fields.error()));
  return SealedEnd::interrupted(fields->reason);
}

void velto_base::json::Codec<SealedEnd>::write(velto_base::json::Writer& w, const SealedEnd& x) {
  w.begin_object();
  // Only the reason that belongs to the kind is written. The other one is dropped, which loses
  // nothing, since comparison ignores it too.
  if (x.kind == SealedEnd::Kind::Completed) {
    w.key(kEndNames[0]);
    velto_base::json::write_record(w, CompletionFields{x.completion}, kCompletionFields);
  } else {
    w.key(kEndNames[1]);
    velto_base::json::write_record(w, InterruptFields{x.interrupt}, kInterruptFields);
  }
  w.end_object();
}

velto_base::json::Result<MeetingState> velto_base::json::Codec<MeetingState>::read(const velto_base::json::Value& v) {
  auto tagged = reading::read_tagged(v);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto kind = read_meeting_state_tag(tagged->name, tagged->pos);
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case MeetingState::Kind::Recording:
    case MeetingState::Kind::Complete:
      // These two states carry no data. A bare "complete" and {"complete":null} both pass, while
      // {"complete":{}} is refused as not being a unit.
      if (tagged->content && !tagged->content->is_null()) {
        return std::unexpected(velto_base::json::invalid_type(*tagged->content, "unit"));
      }
      return *kind == MeetingState::Kind::Recording ? MeetingState::recording() : MeetingState::complete();
    case MeetingState::Kind::Sealed: {
      auto content = reading::struct_variant_content(*tagged);
      if (!content) return std::unexpected(std::move(content.error()));
      // Reading "ends" runs the SealedEnd codec, so a whole sealed state looks like
      // {"sealed":{"ends":{"completed":{"reason":...}}}}.
      auto fields = velto_base::json::read_record<SealedFields>(**content, "struct variant MeetingState::Sealed", kSealedFields, true);
      if (!fields) return std::unexpected(std::move(fields.error()));
      return MeetingState::sealed(fields->ends);
    }
    case MeetingState::Kind::Interrupted: {
      auto content = reading::struct_variant_content(*tagged);
      if (!content) return std::unexpected(std::move(content.error()));
      // Shares its field table with an interrupted SealedEnd, so a change to kInterruptFields
      // alters both formats.
      auto fields = velto_base::json::read_record<InterruptFields>(**content, "struct variant MeetingState::Interrupted",
                                                       kInterruptFields, true);
      if (!fields) return std::unexpected(std::move(fields.error()));
      return MeetingState::interrupted(fields->reason);
    }
  }
  // Every case above returns, so this is reached only by a kind outside the four enumerators.
  return std::unexpected(velto_base::json::Error{"expected value", v.pos()});
}

// States without data become bare strings, the others an object with one member. A row read as
// "processing" is therefore stored as "recording" once it is written again.
void velto_base::json::Codec<MeetingState>::write(velto_base::json::Writer& w, const MeetingState& x) {
  switch (x.kind) {
    case MeetingState::Kind::Recording:
      w.string("recording");
      return;
    case MeetingState::Kind::Complete:
      w.string("complete");
      return;
    case MeetingState::Kind::Sealed:
      w.begin_object();
      w.key("sealed");
      velto_base::json::write_record(w, SealedFields{x.ends}, kSealedFields);
      w.end_object();
      return;
    case MeetingState::Kind::Interrupted:
      w.begin_object();
      w.key("interrupted");
      velto_base::json::write_record(w, InterruptFields{x.reason}, kInterruptFields);
      w.end_object();
      return;
  }
}
