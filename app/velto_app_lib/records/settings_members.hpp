#pragma once
// The settings view's members that are not plain values. Each writer appends its key and
// value to the open object; every value is written by the name its command reads back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::records {

struct VocabularyView {
  std::string spoken;
  std::string written;
};

struct SnippetView {
  std::string trigger;
  std::string expansion;
};

// Never the server's key: whether one is stored travels beside it.
struct OwnServerView {
  std::string base_url;
  std::string model;
  std::optional<std::uint32_t> context_tokens;
};

void write_hold_to_talk_key_field(json::Writer& w, std::optional<HoldToTalkKey> key);
void write_cleanup_provider(json::Writer& w, std::string_view key, CleanupProvider provider);
void write_paste_combo_field(json::Writer& w, PasteCombo combo);
void write_cleanup_mode_field(json::Writer& w, CleanupMode mode);
void write_vocabulary_field(json::Writer& w, const std::vector<VocabularyView>& entries);
void write_snippets_field(json::Writer& w, const std::vector<SnippetView>& snippets);
void write_audio_retention_field(json::Writer& w, MeetingAudioRetention retention);
void write_assistant_access_field(json::Writer& w, MeetingAssistantAccess access);
void write_own_server_field(json::Writer& w, const std::optional<OwnServerView>& server);
void write_notes_route_field(json::Writer& w, MeetingNotesRoute route);
void write_calendar_connected_field(json::Writer& w, const std::vector<CalendarProvider>& connected);

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::VocabularyView);
VELTO_JSON_CODEC(velto_app_lib::records::SnippetView);
VELTO_JSON_CODEC(velto_app_lib::records::OwnServerView);
