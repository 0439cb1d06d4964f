#include "velto_app_lib/records/app_views.hpp"

namespace velto_app_lib::records {

namespace {

constexpr auto kPermissionReport = json::Fields{
    json::req<ChoiceCodec<PermissionState>>("state", &PermissionReport::state),
    json::req("headline", &PermissionReport::headline),
    json::req("detail", &PermissionReport::detail),
    json::req<ChoiceListCodec<PermissionFix>>("fixes", &PermissionReport::fixes),
};

constexpr auto kAttentionItem = json::Fields{
    json::req<ChoiceCodec<AttentionKind>>("kind", &AttentionItem::kind),
    json::req("sentence", &AttentionItem::sentence),
    json::req("short", &AttentionItem::short_text),
    json::req("action", &AttentionItem::action),
    json::req<ChoiceCodec<AttentionActionKind>>("actionKind", &AttentionItem::action_kind),
    json::req<ChoiceCodec<AppPage>>("page", &AttentionItem::page),
    json::req("target", &AttentionItem::target),
    json::req("notice", &AttentionItem::notice),
};

constexpr auto kNoSoundNotice = json::Fields{
    json::req<ChoiceCodec<NoSoundReason>>("reason", &NoSoundNotice::reason),
    json::req("deadlineMs", &NoSoundNotice::deadline_ms),
    json::req("epoch", &NoSoundNotice::epoch),
    json::req("canClick", &NoSoundNotice::can_click),
};

constexpr auto kUsageLifetime = json::Fields{
    json::req("dictations", &UsageLifetime::dictations),
    json::req("words", &UsageLifetime::words),
    json::req("meetings", &UsageLifetime::meetings),
};

constexpr auto kUsageDay = json::Fields{
    json::req("dayUnixMs", &UsageDay::day_unix_ms),
    json::req("dictations", &UsageDay::dictations),
    json::req("words", &UsageDay::words),
    json::req("meetings", &UsageDay::meetings),
};

constexpr auto kDayWords = json::Fields{json::req("dayUnixMs", &DayWords::day_unix_ms), json::req("words", &DayWords::words)};

constexpr auto kLongestRun =
    json::Fields{json::req("days", &LongestRun::days), json::req("lastDayUnixMs", &LongestRun::last_day_unix_ms)};

constexpr auto kBusiestHour = json::Fields{json::req("hour", &BusiestHour::hour), json::req("dictations", &BusiestHour::dictations)};

constexpr auto kLongestMeeting = json::Fields{json::req("startedAtUnixMs", &LongestMeeting::started_at_unix_ms),
                                              json::req("durationMs", &LongestMeeting::duration_ms)};

constexpr auto kCreditView = json::Fields{
    json::req("name", &CreditView::name),
    json::req("job", &CreditView::job),
    json::req("license", &CreditView::license),
    json::req("licenseShort", &CreditView::license_short),
    json::req("text", &CreditView::text),
};

template <class T>
void member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  json::write(w, value);
}

}  // namespace

AttentionItem attention_item(AttentionKind kind, std::string sentence, std::string short_text, std::string action,
                             AppPage page, std::optional<std::string> target) {
  AttentionActionKind action_kind = AttentionActionKind::Navigate;
  bool notice = true;
  switch (kind) {
    case AttentionKind::TryFirstDictation:
      action_kind = AttentionActionKind::OpenSetupAtTry;
      notice = false;
      break;
    case AttentionKind::AccessibilityOff:
    case AttentionKind::IncludedModelFetching: notice = false; break;
    case AttentionKind::PasteCheck: action_kind = AttentionActionKind::OpenPasteCheck; break;
    case AttentionKind::ConfigWarning: action_kind = AttentionActionKind::DismissConfigWarning; break;
    case AttentionKind::IncludedModelFailed: action_kind = AttentionActionKind::RetryDownloads; break;
    default: break;
  }
  return {kind, std::move(sentence), std::move(short_text), std::move(action), action_kind, page, std::move(target), notice};
}

std::string app_navigate_payload(AppPage page) { return json::quoted(choice_name(page)); }

void write_app_page(json::Writer& w, AppPage page) { w.string(choice_name(page)); }
void write_no_sound_notice(json::Writer& w, const std::optional<NoSoundNotice>& notice) { member(w, "noSound", notice); }
void write_usage_lifetime(json::Writer& w, const UsageLifetime& lifetime) { member(w, "lifetime", lifetime); }
void write_usage_week(json::Writer& w, const std::vector<UsageDay>& week) { member(w, "week", week); }
void write_usage_climb(json::Writer& w, const std::vector<DayWords>& climb) { member(w, "climb", climb); }
void write_biggest_day(json::Writer& w, const std::optional<DayWords>& day) { member(w, "biggestDay", day); }
void write_longest_run(json::Writer& w, const std::optional<LongestRun>& run) { member(w, "longestRun", run); }
void write_busiest_hour(json::Writer& w, const std::optional<BusiestHour>& hour) { member(w, "busiestHour", hour); }
void write_longest_meeting(json::Writer& w, const std::optional<LongestMeeting>& meeting) {
  member(w, "longestMeeting", meeting);
}
void write_recent_outcomes(json::Writer& w, const std::vector<DictationOutcome>& outcomes) {
  w.key("recentOutcomes");
  ChoiceListCodec<DictationOutcome>::write(w, outcomes);
}
void write_acknowledgements(json::Writer& w, std::string_view key, const std::vector<CreditView>& credits) {
  member(w, key, credits);
}

}  // namespace velto_app_lib::records

#define VELTO_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_RECORD(PermissionReport)
VELTO_RECORD(AttentionItem)
VELTO_RECORD(NoSoundNotice)
VELTO_RECORD(UsageLifetime)
VELTO_RECORD(UsageDay)
VELTO_RECORD(DayWords)
VELTO_RECORD(LongestRun)
VELTO_RECORD(BusiestHour)
VELTO_RECORD(LongestMeeting)
VELTO_RECORD(CreditView)
#undef VELTO_RECORD
