#pragma once
// The records of the pages around the meetings: navigation, attention, the no-sound countdown,
// permissions, usage figures, the paste check and the credits view.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::records {

struct PermissionReport {
  PermissionState state = PermissionState::Unknown;
  std::string headline;
  std::string detail;
  std::vector<PermissionFix> fixes;
};

struct AttentionItem {
  AttentionKind kind = AttentionKind::ConfigWarning;
  std::string sentence;
  std::string short_text;
  std::string action;
  AttentionActionKind action_kind = AttentionActionKind::Navigate;
  AppPage page = AppPage::Home;
  std::optional<std::string> target;
  bool notice = false;
};

// An item of `kind`, with the action kind and tray notice every item of that kind has.
AttentionItem attention_item(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                             AppPage page, std::optional<std::string> target);

struct NoSoundNotice {
  NoSoundReason reason = NoSoundReason::Silence;
  std::uint64_t deadline_ms = 0;
  std::uint64_t epoch = 0;
  bool can_click = false;
};

struct UsageLifetime {
  std::uint32_t dictations = 0;
  std::uint64_t words = 0;
  std::uint32_t meetings = 0;
};

struct UsageDay {
  std::uint64_t day_unix_ms = 0;
  std::uint32_t dictations = 0;
  std::uint64_t words = 0;
  std::uint32_t meetings = 0;
};

// A climb point and the biggest day.
struct DayWords {
  std::uint64_t day_unix_ms = 0;
  std::uint64_t words = 0;
};

struct LongestRun {
  std::uint32_t days = 0;
  std::uint64_t last_day_unix_ms = 0;
};

struct BusiestHour {
  std::uint32_t hour = 0;
  std::uint32_t dictations = 0;
};

struct LongestMeeting {
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t duration_ms = 0;
};

struct CreditView {
  std::string name;
  std::string job;
  std::string license;
  std::string license_short;
  std::string text;
};

// The page name alone, the whole payload of "app-navigate".
std::string app_navigate_payload(AppPage page);

// Member writers: each appends its key and value to the open object.
void write_app_page(json::Writer& w, AppPage page);
void write_no_sound_notice(json::Writer& w, const std::optional<NoSoundNotice>& notice);
void write_usage_lifetime(json::Writer& w, const UsageLifetime& lifetime);
void write_usage_week(json::Writer& w, const std::vector<UsageDay>& week);
void write_usage_climb(json::Writer& w, const std::vector<DayWords>& climb);
void write_biggest_day(json::Writer& w, const std::optional<DayWords>& day);
void write_longest_run(json::Writer& w, const std::optional<LongestRun>& run);
void write_busiest_hour(json::Writer& w, const std::optional<BusiestHour>& hour);
void write_longest_meeting(json::Writer& w, const std::optional<LongestMeeting>& meeting);
void write_recent_outcomes(json::Writer& w, const std::vector<DictationOutcome>& outcomes);
void write_acknowledgements(json::Writer& w, std::string_view key, const std::vector<CreditView>& credits);

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::PermissionReport);
VELTO_JSON_CODEC(velto_app_lib::records::AttentionItem);
VELTO_JSON_CODEC(velto_app_lib::records::NoSoundNotice);
VELTO_JSON_CODEC(velto_app_lib::records::UsageLifetime);
VELTO_JSON_CODEC(velto_app_lib::records::UsageDay);
VELTO_JSON_CODEC(velto_app_lib::records::DayWords);
VELTO_JSON_CODEC(velto_app_lib::records::LongestRun);
VELTO_JSON_CODEC(velto_app_lib::records::BusiestHour);
VELTO_JSON_CODEC(velto_app_lib::records::LongestMeeting);
VELTO_JSON_CODEC(velto_app_lib::records::CreditView);
