/*
 * Writes the members of the settings view into an object the caller has already opened: each
 * writer puts down a key and then its value, and neither opens nor closes the object. Single
 * choices go through named_member, which writes the name that choice_name gives. The lists, the
 * optional key and the optional server are handed whole to a codec, and the field tables here tell
 * the json code how the three view structs look.
 */
#include "velto_app_lib/records/settings_members.hpp"

namespace velto_app_lib::records {

namespace {

constexpr auto kVocabularyView =
    json::Fields{json::req("spoken", &VocabularyView::spoken), json::req("written", &VocabularyView::written)};
constexpr auto kSnippetView =
    json::Fields{json::req("trigger", &SnippetView::trigger), json::req("expansion", &SnippetView::expansion)};
constexpr auto kOwnServerView = json::Fields{
    json::req("baseUrl", &OwnServerView::base_url),
    json::req("model", &OwnServerView::model),
    json::req("contextTokens", &OwnServerView::context_tokens),
};

// Serves any choice type that choice_name accepts, and needs an actual value, so an optional
// choice cannot come through here.
template <class E>
void named_member(json::Writer& w, std::string_view key, E value) {
  w.key(key);
  w.string(choice_name(value));
}

}  // namespace

// The key may be unset, so the whole optional goes to the codec instead of through named_member.
void write_hold_to_talk_key_field(json::Writer& w, std::optional<HoldToTalkKey> key) {
  w.key("holdToTalkKey");
  OptionalChoiceCodec<HoldToTalkKey>::write(w, key);
}
// The caller picks the key here, where the other writers have theirs fixed.
void write_cleanup_provider(json::Writer& w, std::string_view key, CleanupProvider provider) {
  named_member(w, key, provider);
}
void write_paste_combo_field(json::Writer& w, PasteCombo combo) { named_member(w, "pasteCombo", combo); }
void write_cleanup_mode_field(json::Writer& w, CleanupMode mode) { named_member(w, "cleanupMode", mode); }
void write_vocabulary_field(json::Writer& w, const std::vector<VocabularyView>& entries) {
  w.key("vocabulary");
  json::write(w, entries);
}
void write_snippets_field(json::Writer& w, const std::vector<SnippetView>& snippets) {
  w.key("snippets");
  json::write(w, snippets);
}
void write_audio_retention_field(json::Writer& w, MeetingAudioRetention retention) {
  named_member(w, "meetingAudioRetention", retention);
}
void write_assistant_access_field(json::Writer& w, MeetingAssistantAccess access) {
  named_member(w, "meetingAssistantAccess", access);
}
void write_own_server_field(json::Writer& w, const std::optional<OwnServerView>& server) {
  w.key("ownServer");
  json::write(w, server);
}
void write_notes_route_field(json::Writer& w, MeetingNotesRoute route) { named_member(w, "meetingNotesRoute", route); }
void write_calendar_connected_field(json::Writer& w, const std::vector<CalendarProvider>& connected) {
  w.key("calendarConnected");
  ChoiceListCodec<CalendarProvider>::write(w, connected);
}

}  // namespace velto_app_lib::records

// The field tables live in an unnamed namespace, so these registrations must stay in the same
// source file.
VELTO_JSON_RECORD(velto_app_lib::records::VocabularyView, "struct VocabularyView", velto_app_lib::records::kVocabularyView)
VELTO_JSON_RECORD(velto_app_lib::records::SnippetView, "struct SnippetView", velto_app_lib::records::kSnippetView)
VELTO_JSON_RECORD(velto_app_lib::records::OwnServerView, "struct OwnServerView", velto_app_lib::records::kOwnServerView)
