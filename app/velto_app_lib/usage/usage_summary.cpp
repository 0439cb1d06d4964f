/*
 * Turns the saved dictations and the complete meetings into the figures of the home screen. The
 * "usage_summary" command reads both stores, hands plain rows to summarize_usage, then adds what
 * depends on the application: whether history is counted, whether there was use before this start,
 * and whether processing stays local. summarize_usage touches no store, lock or clock, so its
 * result depends on its arguments alone. Days and hours are those of the UTC offset the caller
 * sends. The last part lays the summary out as JSON, with the lifetime figures and the records as
 * nested objects.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/usage/usage_summary.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::usage {

namespace {

constexpr std::int64_t kUsageDayMs = 86'400'000;
constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Compares before adding, so the sum never wraps; a counter that reaches the top stays there.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint32_t inc_sat(std::uint32_t a) { return a == kMaxCount ? a : a + 1; }

// Places a UTC time in the user's day and hour. The one offset serves every time in a summary.
// Days are numbered from the epoch and are negative for local times before it.
struct LocalTime {
  std::int64_t offset_ms;
  std::int64_t local(std::uint64_t t) const {
    // A time beyond the signed range is held at its maximum, so the cast cannot turn it negative.
    const std::int64_t capped = static_cast<std::int64_t>(std::min<std::uint64_t>(t, INT64_MAX));
    // A positive offset is the one case that can overflow: `capped` is at least 0, so a negative
    // offset just lowers it.
    if (offset_ms > 0 && capped > INT64_MAX - offset_ms) return INT64_MAX;
    return capped + offset_ms;
  }
  std::int64_t day(std::uint64_t t) const {
    const std::int64_t l = local(t);
    // Division truncates toward zero, which would put the last day before the epoch into day 0.
    // Rounding away from zero for negatives gives the floor: a local time of -1 ms is day -1, and
    // so is -86,400,000.
    return l >= 0 ? l / kUsageDayMs : -((-l + kUsageDayMs - 1) / kUsageDayMs);
  }
  std::uint8_t hour(std::uint64_t t) const {
    std::int64_t r = local(t) % kUsageDayMs;
    // The remainder takes the sign of the dividend: -3,600,000 becomes 82,800,000, which is hour
    // 23.
    if (r < 0) r += kUsageDayMs;
    return static_cast<std::uint8_t>(r / 3'600'000);
  }
  // The UTC instant of local noon on day `d`, clamped to 0 and INT64_MAX. With an offset of two
  // hours, day 1 gives 86,400,000 + 43,200,000 - 7,200,000 = 122,400,000, or 10:00 UTC. Noon stays
  // on the same date even if the reader's offset differs by an hour or two.
  std::uint64_t noon(std::int64_t d) const {
    // d * day never overflows (it is at most the local time); the shift to noon may.
    std::int64_t v = 0;
    if (__builtin_add_overflow(d * kUsageDayMs, 43'200'000 - offset_ms, &v)) return static_cast<std::uint64_t>(INT64_MAX);
    return v <= 0 ? 0 : static_cast<std::uint64_t>(v);
  }
};

// Takes its own copy because it sorts. No samples give no median, which differs from a median of
// 0.
std::optional<std::uint32_t> median(std::vector<std::uint64_t> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // The two middle samples: positions 1 and 2 of four, and twice position 2 of five.
  const std::uint64_t a = samples[(n - 1) / 2];
  const std::uint64_t b = samples[n / 2];
  // Halves before adding, since a + b could overflow; the last term restores what two odd halves
  // lose. 3 and 5 give 1 + 2 + 1 = 4; 7 and 10 give 3 + 5 + 0 = 8, rounded down.
  const std::uint64_t m = a / 2 + b / 2 + (a % 2 + b % 2) / 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(m, kMaxCount));
}

}  // namespace

// Makes one pass over the rows, one over the meetings and one over the days found. The rows must
// come in ascending time order: a day's words are merged only with the row just before, and the
// runs are read from neighbouring days.
UsageSummary summarize_usage(const std::vector<velto_core::history::UsageSample>& rows,
                             const std::vector<CompleteMeeting>& meetings, std::optional<std::uint64_t> oldest,
                             std::uint64_t now_unix_ms, std::int16_t utc_offset_minutes, std::uint8_t days) {
  const LocalTime lt{static_cast<std::int64_t>(utc_offset_minutes) * 60'000};
  // A request for 0 days is treated as 1, so the window is never empty.
  const std::int64_t span = days == 0 ? 1 : days;
  const std::int64_t today = lt.day(now_unix_ms);
  // Both windows are whole local days, and this one includes today. With today = 100 and a span of
  // 7 it covers 94 to 100, and the previous one 87 to 93.
  const std::int64_t first = today - span + 1;
  const std::int64_t prev_first = today - 2 * span + 1;
  UsageSummary s;
  // One entry for each day, including those without use, so that `d - first` is a valid index for
  // any day in the window.
  for (std::int64_t k = 0; k < span; ++k) s.week.push_back(UsageDay{lt.noon(first + k), 0, 0, 0});
  std::array<std::uint32_t, 24> hours{};
  std::vector<std::pair<std::int64_t, std::uint64_t>> per_day;
  std::vector<std::uint64_t> stt, cleanup;
  std::uint32_t previous = 0;
  for (const auto& r : rows) {
    s.lifetime_dictations = inc_sat(s.lifetime_dictations);
    s.lifetime_words = add_sat(s.lifetime_words, r.words_dictated);
    // Counts every row, not just those in the window: the busiest hour is a lifetime record.
    hours[lt.hour(r.inserted_at_unix_ms)] += 1;
    const std::int64_t d = lt.day(r.inserted_at_unix_ms);
    if (!per_day.empty() && per_day.back().first == d) {
      per_day.back().second = add_sat(per_day.back().second, r.words_dictated);
    } else {
      per_day.emplace_back(d, r.words_dictated);
    }
    // A row dated after today, as when the clock was set back, still counts for the lifetime
    // figures and the records but for neither window.
    if (d >= first && d <= today) {
      auto& day = s.week[static_cast<std::size_t>(d - first)];
      day.dictations = inc_sat(day.dictations);
      day.words = add_sat(day.words, r.words_dictated);
      s.dictations = inc_sat(s.dictations);
      s.words = add_sat(s.words, r.words_dictated);
      if (r.e2e_ms) {
        const std::uint64_t c = r.cleanup_ms.value_or(0);
        // Speech-to-text time is the end-to-end time less the cleanup: 900 ms with 300 ms of
        // cleanup gives 600. A missing cleanup counts as 0, and a cleanup longer than the whole
        // gives 0, where an unsigned subtraction would wrap.
        stt.push_back(*r.e2e_ms > c ? *r.e2e_ms - c : 0);
      }
      // Rows without a cleanup add no sample, so they do not pull the median down.
      if (r.cleanup_ms) cleanup.push_back(*r.cleanup_ms);
    } else if (d >= prev_first && d < first) {
      previous = inc_sat(previous);
    }
  }
  for (const auto& m : meetings) {
    s.lifetime_meetings = inc_sat(s.lifetime_meetings);
    const std::int64_t d = lt.day(m.started_at_unix_ms);
    if (d >= first && d <= today) {
      auto& day = s.week[static_cast<std::size_t>(d - first)];
      day.meetings = inc_sat(day.meetings);
      s.meetings = inc_sat(s.meetings);
      s.meeting_ms = add_sat(s.meeting_ms, m.duration_ms);
    }
    // The longest of all meetings, in the window or not. On equal length the earlier start wins,
    // which makes the result independent of the order of the list.
    if (!s.longest_meeting || m.duration_ms > s.longest_meeting->duration_ms ||
        (m.duration_ms == s.longest_meeting->duration_ms && m.started_at_unix_ms < s.longest_meeting->started_at_unix_ms)) {
      s.longest_meeting = m;
    }
  }
  // Given only if the history reaches back to the first day of the previous window. In the example
  // above, an oldest entry on day 88 gives no figure, since a partly recorded window would make
  // the comparison misleading.
  if (oldest && lt.day(*oldest) <= prev_first) s.previous_dictations = previous;
  s.speech_to_text_ms = median(std::move(stt));
  s.cleanup_ms = median(std::move(cleanup));
  // Index in per_day where the current run of consecutive days began.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < per_day.size(); ++i) {
    const auto& [d, words] = per_day[i];
    // One point for each day with dictations; days without any are absent, unlike in `week`.
    s.climb.push_back(DayWords{lt.noon(d), words});
    // The strict comparison keeps the earliest of equal days.
    if (!s.biggest_day || words > s.biggest_day->words) s.biggest_day = DayWords{lt.noon(d), words};
    // A gap starts a new run: for days 5, 6 and 8 the lengths are 1, 2 and 1.
    if (i > 0 && per_day[i - 1].first + 1 != d) run_start = i;
    const auto length = static_cast<std::uint32_t>(i - run_start + 1);
    // `>=` lets a later run of the same length replace the earlier one; while a run grows, it also
    // moves the stored last day along.
    if (!s.longest_run || length >= s.longest_run->first) s.longest_run = std::pair(length, lt.noon(d));
  }
  for (std::uint8_t h = 0; h < 24; ++h) {
    // On a tie the earlier hour stays. With no dictations there is no busiest hour.
    if (hours[h] > 0 && (!s.busiest_hour || hours[h] > s.busiest_hour->second)) s.busiest_hour = std::pair(h, hours[h]);
  }
  s.counted_since_unix_ms = oldest;
  // An oldest entry later than now counts as no time elapsed; the bare unsigned subtraction would
  // wrap to a huge span and read as a full day.
  s.counted_a_full_day = oldest && (now_unix_ms > *oldest ? now_unix_ms - *oldest : 0) >= static_cast<std::uint64_t>(kUsageDayMs);
  return s;
}

// One remote possibility is enough for false: assistant access to meetings, a cleanup mode other
// than off or local, or telemetry. It takes no lock itself; the command below calls it while
// holding the settings lock, because the configuration is shared.
bool everything_local(const velto_core::config::AppConfig& c) {
  using velto_core::config::CleanupMode;
  return c.meeting_assistant_access == velto_core::config::MeetingAssistantAccess::Off &&
         (c.cleanup_mode == CleanupMode::Off || c.cleanup_mode == CleanupMode::Local) && !c.telemetry_enabled;
}

namespace {
// What the page sends. The offset is added to UTC, so two hours ahead is 120.
struct UsageArgs {
  std::uint8_t days = 0;
  std::int16_t utc_offset_minutes = 0;
};
}  // namespace

}  // namespace velto_app_lib::usage

// Lets the offset be read as a signed 16-bit number. It has to stand before kUsageArgs, whose
// table uses it.
template <>
struct velto_base::json::Codec<std::int16_t> {
  [[nodiscard]] static Result<std::int16_t> read(const Value& v) {
    auto r = detail::read_signed(v, INT16_MIN, INT16_MAX, "i16");
    if (!r) return std::unexpected(std::move(r.error()));
    // The range was checked by the read above, so the cast loses nothing.
    return static_cast<std::int16_t>(*r);
  }
  static void write(Writer& w, std::int16_t x) { w.signed_number(x); }
};

namespace velto_app_lib::usage {

namespace {
constexpr auto kUsageArgs = velto_base::json::Fields{velto_base::json::req("days", &UsageArgs::days),
                                                     velto_base::json::req("utcOffsetMinutes", &UsageArgs::utc_offset_minutes)};
// The store's complete meetings. Without a meetings folder there are none: reading them does not
// create it.
std::expected<std::vector<CompleteMeeting>, std::string> complete_meetings(shell::App& app) {
  std::vector<CompleteMeeting> out;
  const auto state = app.states().meetings;
  // Having no meeting state means no meetings, not an error; the summary then goes on with the
  // dictations.
  if (!state) return out;
  const auto dir = meeting::meetings_dir(app);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link with a missing target still counts as
  // present and the store gets to report on it. The error code keeps a failed lookup from
  // throwing.
  if (!dir || !std::filesystem::exists(std::filesystem::symlink_status(*dir, ec))) return out;
  auto store = meeting::open_meeting_store(*state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto listing = (*store)->list_meeting_records();
  if (!listing) return std::unexpected(meeting::library::meeting_store_error_text(listing.error()));
  for (const auto& r : listing->records) {
    // Meetings in any other state have no place in the counts or the records.
    if (r.state.kind == velto_core::meeting::store::MeetingState::Kind::Complete) {
      out.push_back({r.started_at_unix_ms, r.duration_ms});
    }
  }
  return out;
}

}  // namespace

// Registers the command that gathers the input and completes the summary. A failed read of either
// store ends it with an error text, so the page never gets figures from half of the data.
void register_usage_commands(commands::Registry& registry) {
  registry.add<UsageArgs, UsageSummary>(
      "usage_summary", kUsageArgs, [](shell::App& app, UsageArgs args) -> std::expected<UsageSummary, std::string> {
        auto settings = app.states().settings;
        const auto& services = *app.states().services;
        // A history that is not saved this session counts nothing.
        const bool history_unavailable = services.history_warning.text().has_value();
        std::vector<velto_core::history::UsageSample> rows;
        std::optional<std::uint64_t> oldest;
        bool counting = false;
        auto& store = *services.trace_store;
        // Without a saved history the rows and `oldest` stay empty and `counting` false, but the
        // meetings are still counted.
        if (!history_unavailable) {
          auto samples = store.usage_samples();
          if (!samples) return std::unexpected("Could not read your history: " + samples.error().message);
          auto first = store.oldest_inserted_at();
          if (!first) return std::unexpected("Could not read your history: " + first.error().message);
          rows = std::move(*samples);
          oldest = *first;
          counting = true;
        }
        auto meetings = complete_meetings(app);
        if (!meetings) return std::unexpected(std::move(meetings.error()));
        auto summary = summarize_usage(rows, *meetings, oldest, velto_base::clock::unix_ms(app.clock()), args.utc_offset_minutes,
                                       args.days);
        summary.counting = counting;
        // Anything recorded before the process started shows use in an earlier session; entries
        // made since then do not count as a return.
        const std::uint64_t began = app.process().started_unix_ms.load();
        summary.returning = (oldest && *oldest < began) ||
                            std::ranges::any_of(*meetings, [began](const CompleteMeeting& m) { return m.started_at_unix_ms < began; });
        if (settings) {
          // Held just while the configuration is examined; reading the stores above happens
          // without it.
          velto_base::sync::LockGuard lock(settings->settings_lock);
          summary.everything_local = everything_local(settings->config);
        }
        return summary;
      });
}

}  // namespace velto_app_lib::usage

namespace velto_app_lib::usage {
namespace {

namespace usage_json = velto_base::json;

// Nested under `lifetime`, apart from the window's members of the same names.
struct LifetimeView {
  std::uint32_t dictations = 0;
  std::uint64_t words = 0;
  std::uint32_t meetings = 0;
};
// Names the two halves of the summary's pair, which would otherwise reach the page without
// meaning.
struct LongestRunView {
  std::uint32_t days = 0;
  std::uint64_t last_day_unix_ms = 0;
};
struct BusiestHourView {
  std::uint8_t hour = 0;
  std::uint32_t dictations = 0;
};

}  // namespace
}  // namespace velto_app_lib::usage

// The three codecs are announced ahead of SummaryView's table, which has members of these types;
// their own tables are tied to them below.
VELTO_JSON_CODEC(velto_app_lib::usage::LifetimeView);
VELTO_JSON_CODEC(velto_app_lib::usage::LongestRunView);
VELTO_JSON_CODEC(velto_app_lib::usage::BusiestHourView);

namespace velto_app_lib::usage {
namespace {

// The summary as the home screen reads it: the lifetime figures together, the records named.
struct SummaryView {
  // This and the next three cover the requested window.
  std::uint32_t dictations = 0;
  std::uint64_t words = 0;
  std::uint32_t meetings = 0;
  std::uint64_t meeting_ms = 0;
  // Null when the history does not reach back far enough to compare.
  std::optional<std::uint32_t> previous_dictations;
  LifetimeView lifetime;
  std::vector<UsageDay> week;
  std::vector<DayWords> climb;
  std::optional<std::uint32_t> speech_to_text_ms;
  std::optional<std::uint32_t> cleanup_ms;
  bool everything_local = false;
  std::optional<DayWords> biggest_day;
  std::optional<LongestRunView> longest_run;
  std::optional<BusiestHourView> busiest_hour;
  std::optional<CompleteMeeting> longest_meeting;
  std::optional<std::uint64_t> counted_since_unix_ms;
  bool counted_a_full_day = false;
  // False tells the page that zero dictations mean "not recorded", not "none made".
  bool counting = false;
  bool returning = false;
};

constexpr auto kLifetimeView = usage_json::Fields{usage_json::req("dictations", &LifetimeView::dictations),
                                                  usage_json::req("words", &LifetimeView::words),
                                                  usage_json::req("meetings", &LifetimeView::meetings)};
constexpr auto kLongestRunView = usage_json::Fields{usage_json::req("days", &LongestRunView::days),
                                                    usage_json::req("lastDayUnixMs", &LongestRunView::last_day_unix_ms)};
constexpr auto kBusiestHourView = usage_json::Fields{usage_json::req("hour", &BusiestHourView::hour),
                                                     usage_json::req("dictations", &BusiestHourView::dictations)};
constexpr auto kUsageDay = usage_json::Fields{usage_json::req("dayUnixMs", &UsageDay::day_unix_ms), usage_json::req("dictations", &UsageDay::dictations),
                                              usage_json::req("words", &UsageDay::words), usage_json::req("meetings", &UsageDay::meetings)};
constexpr auto kDayWords = usage_json::Fields{usage_json::req("dayUnixMs", &DayWords::day_unix_ms), usage_json::req("words", &DayWords::words)};
constexpr auto kCompleteMeeting = usage_json::Fields{usage_json::req("startedAtUnixMs", &CompleteMeeting::started_at_unix_ms),
                                                     usage_json::req("durationMs", &CompleteMeeting::duration_ms)};

// As every member is `req`, absent medians and records are sent as null under keys that are always
// present.
constexpr auto kSummaryView = usage_json::Fields{
    usage_json::req("dictations", &SummaryView::dictations),
    usage_json::req("words", &SummaryView::words),
    usage_json::req("meetings", &SummaryView::meetings),
    usage_json::req("meetingMs", &SummaryView::meeting_ms),
    usage_json::req("previousDictations", &SummaryView::previous_dictations),
    usage_json::req("lifetime", &SummaryView::lifetime),
    usage_json::req("week", &SummaryView::week),
    usage_json::req("climb", &SummaryView::climb),
    usage_json::req("speechToTextMs", &SummaryView::speech_to_text_ms),
    usage_json::req("cleanupMs", &SummaryView::cleanup_ms),
    usage_json::req("everythingLocal", &SummaryView::everything_local),
    usage_json::req("biggestDay", &SummaryView::biggest_day),
    usage_json::req("longestRun", &SummaryView::longest_run),
    usage_json::req("busiestHour", &SummaryView::busiest_hour),
    usage_json::req("longestMeeting", &SummaryView::longest_meeting),
    usage_json::req("countedSinceUnixMs", &SummaryView::counted_since_unix_ms),
    usage_json::req("countedAFullDay", &SummaryView::counted_a_full_day),
    usage_json::req("counting", &SummaryView::counting),
    usage_json::req("returning", &SummaryView::returning),
};

}  // namespace
}  // namespace velto_app_lib::usage

// Placed after the tables because each line refers to one by name.
VELTO_JSON_RECORD(velto_app_lib::usage::LifetimeView, "struct UsageLifetime", velto_app_lib::usage::kLifetimeView)
VELTO_JSON_RECORD(velto_app_lib::usage::LongestRunView, "struct UsageLongestRun", velto_app_lib::usage::kLongestRunView)
VELTO_JSON_RECORD(velto_app_lib::usage::BusiestHourView, "struct UsageBusiestHour", velto_app_lib::usage::kBusiestHourView)
VELTO_JSON_RECORD(velto_app_lib::usage::UsageDay, "struct UsageDay", velto_app_lib::usage::kUsageDay)
VELTO_JSON_RECORD(velto_app_lib::usage::DayWords, "struct DayWords", velto_app_lib::usage::kDayWords)
VELTO_JSON_RECORD(velto_app_lib::usage::CompleteMeeting, "struct LongestMeeting", velto_app_lib::usage::kCompleteMeeting)

void velto_base::json::Codec<velto_app_lib::usage::UsageSummary>::write(Writer& w, const velto_app_lib::usage::UsageSummary& s) {
  velto_app_lib::usage::SummaryView v;
  v.dictations = s.dictations;
  v.words = s.words;
  v.meetings = s.meetings;
  v.meeting_ms = s.meeting_ms;
  v.previous_dictations = s.previous_dictations;
  // Filled by position, so the order must match LifetimeView: dictations, words, meetings.
  v.lifetime = {s.lifetime_dictations, s.lifetime_words, s.lifetime_meetings};
  v.week = s.week;
  v.climb = s.climb;
  v.speech_to_text_ms = s.speech_to_text_ms;
  v.cleanup_ms = s.cleanup_ms;
  v.everything_local = s.everything_local;
  v.biggest_day = s.biggest_day;
  // The pair holds the length in days, then noon of the run's last day. Without a run the member
  // stays empty and is written as null.
  if (s.longest_run) v.longest_run = velto_app_lib::usage::LongestRunView{s.longest_run->first, s.longest_run->second};
  // Here the pair is the hour, 0 to 23, then the dictations made in it.
  if (s.busiest_hour) v.busiest_hour = velto_app_lib::usage::BusiestHourView{s.busiest_hour->first, s.busiest_hour->second};
  v.longest_meeting = s.longest_meeting;
  v.counted_since_unix_ms = s.counted_since_unix_ms;
  v.counted_a_full_day = s.counted_a_full_day;
  v.counting = s.counting;
  v.returning = s.returning;
  write_record(w, v, velto_app_lib::usage::kSummaryView);
}
VELTO_JSON_RECORD_NAME(velto_app_lib::usage::UsageSummary, "UsageSummary")
