/*
 * Binds the interface's calendar command names to the functions that do the work. Each command
 * that takes arguments has a plain struct and a table of JSON fields; the registry decodes the
 * JSON through the table and hands the struct to a small lambda, which calls on with the app. The
 * lambdas hold no state of their own, and results go back as a record, an optional record, an
 * empty Done or an error text.
 */
#include "velto_app_lib/calendar/calendar_commands.hpp"

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/clock/clock.hpp"

namespace velto_app_lib::calendar::commands_detail {
struct ProviderArgs {
  CalendarProvider provider = CalendarProvider::Google;
};
// The calendar is named by the provider's own id, so provider and calendar_id are needed together.
struct SelectedArgs {
  CalendarProvider provider = CalendarProvider::Google;
  std::string calendar_id;
  bool on = false;
};
// Minutes to add to UTC to get the interface's local time; 330 means five and a half hours ahead.
struct OffsetArgs {
  std::int16_t utc_offset_minutes = 0;
};
struct AnswerArgs {
  std::string prompt_id;
  CalendarPromptAnswer answer = CalendarPromptAnswer::NotNow;
};
struct ChoiceArgs {
  std::string choice_id;
};
struct ScheduleArgs {
  std::string choice_id;
  std::int16_t utc_offset_minutes = 0;
};
}  // namespace velto_app_lib::calendar::commands_detail

// Stands outside velto_app_lib because a specialisation must be declared in a namespace that
// encloses the template, and before kAnswerArgs first needs the codec.
template <>
struct velto_base::json::Codec<velto_app_lib::calendar::CalendarPromptAnswer>
    : velto_base::json::EnumCodec<velto_app_lib::calendar::CalendarPromptAnswer> {
  using E = velto_app_lib::calendar::CalendarPromptAnswer;
  static constexpr std::string_view expecting = "enum CalendarPromptAnswer";
  // These texts are the interface's side of the contract: renaming one breaks its callers, and a
  // new answer needs an entry here.
  static constexpr velto_base::json::Name<E> names[] = {
      {"start", E::Start}, {"not_now", E::NotNow}, {"mute_series", E::MuteSeries}};
};

namespace velto_app_lib::calendar {

namespace {

namespace json = velto_base::json;
using namespace commands_detail;
using commands::Done;
using FactsReply = std::expected<CalendarFacts, std::string>;
using ListReply = std::expected<std::optional<CalendarList>, std::string>;
using PromptReply = std::expected<std::optional<CalendarPrompt>, std::string>;

// The interface's offset from UTC: a whole number of minutes that fits 16 bits.
struct OffsetCodec {
  [[nodiscard]] static json::Result<std::int16_t> read(const json::Value& v) {
    // The bounds passed here make the narrowing cast below lossless: -32768 to 32767 fits, while
    // 40000 is outside the range.
    auto r = json::detail::read_signed(v, INT16_MIN, INT16_MAX, "i16");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<std::int16_t>(*r);
  }
  static void write(json::Writer& w, std::int16_t x) { w.signed_number(x); }
};

// The quoted names are the JSON keys and differ from the C++ members in style, as calendarId does
// from calendar_id, so the pairs must be kept in step by hand.
constexpr auto kProviderArgs = json::Fields{json::req("provider", &ProviderArgs::provider)};
constexpr auto kSelectedArgs =
    json::Fields{json::req("provider", &SelectedArgs::provider), json::req("calendarId", &SelectedArgs::calendar_id),
                 json::req("on", &SelectedArgs::on)};
// The codec is named explicitly so that the offset is read with the 16-bit range check.
constexpr auto kOffsetArgs = json::Fields{json::req<OffsetCodec>("utcOffsetMinutes", &OffsetArgs::utc_offset_minutes)};
constexpr auto kAnswerArgs =
    json::Fields{json::req("promptId", &AnswerArgs::prompt_id), json::req("answer", &AnswerArgs::answer)};
constexpr auto kChoiceArgs = json::Fields{json::req("choiceId", &ChoiceArgs::choice_id)};
constexpr auto kScheduleArgs = json::Fields{json::req("choiceId", &ScheduleArgs::choice_id),
                                            json::req<OffsetCodec>("utcOffsetMinutes", &ScheduleArgs::utc_offset_minutes)};

// Uses the app's clock, as the facts record does for its notice, so lists and notices agree on the
// current time.
std::uint64_t now_of(shell::App& app) { return velto_base::clock::unix_ms(app.clock()); }

}  // namespace

void register_calendar_commands(commands::Registry& r) {
  r.add<ProviderArgs, CalendarFacts>("connect_calendar", kProviderArgs,
                                     [](shell::App& app, ProviderArgs a) { return connect_calendar(app, a.provider); });
  r.add<ProviderArgs, CalendarFacts>("disconnect_calendar", kProviderArgs,
                                     [](shell::App& app, ProviderArgs a) { return disconnect_calendar(app, a.provider); });
  // The declared return type wraps the plain record in the expected form the registry takes; this
  // handler itself reports no error.
  r.add<CalendarFacts>("cancel_calendar_connect", [](shell::App& app) -> FactsReply { return cancel_calendar_connect(app); });
  r.add<SelectedArgs, CalendarFacts>("set_calendar_selected", kSelectedArgs, [](shell::App& app, SelectedArgs a) {
    return set_calendar_selected(app, a.provider, a.calendar_id, a.on);
  });
  // Done carries no data: the reply says only that the refresh call returned, and the refreshed
  // state has to be read separately.
  r.add<Done>("refresh_calendar_now", [](shell::App& app) -> std::expected<Done, std::string> {
    refresh_calendar_now(app);
    return Done{};
  });
  r.add<CalendarFacts>("get_calendar_facts", [](shell::App& app) -> FactsReply { return calendar_facts(app); });
  // Differs from list_calendar_around_now only in the last flag: false lists up to the end of the
  // local day, true up to 15 minutes ahead.
  r.add<OffsetArgs, std::optional<CalendarList>>("list_calendar_today", kOffsetArgs, [](shell::App& app, OffsetArgs a) -> ListReply {
    return calendar_list(app, now_of(app), a.utc_offset_minutes, false);
  });
  r.add<OffsetArgs, std::optional<CalendarList>>("list_calendar_around_now", kOffsetArgs,
                                                 [](shell::App& app, OffsetArgs a) -> ListReply {
                                                   return calendar_list(app, now_of(app), a.utc_offset_minutes, true);
                                                 });
  r.add<std::optional<CalendarPrompt>>("get_calendar_prompt", [](shell::App& app) -> PromptReply { return get_calendar_prompt(app); });
  r.add<AnswerArgs, Done>("answer_calendar_prompt", kAnswerArgs,
                          [](shell::App& app, AnswerArgs a) -> std::expected<Done, std::string> {
                            // Only the error text is passed on; on success the result is replaced
                            // by Done.
                            if (auto done = answer_calendar_prompt(app, a.prompt_id, a.answer); !done) {
                              return std::unexpected(std::move(done.error()));
                            }
                            return Done{};
                          });
  // Takes a choice id like those calendar_list puts on its items, and replies with a prompt or
  // with none.
  r.add<ChoiceArgs, std::optional<CalendarPrompt>>("choose_calendar_meeting", kChoiceArgs, [](shell::App& app, ChoiceArgs a) -> PromptReply {
    return choose_calendar_meeting(app, a.choice_id);
  });
  r.add<ScheduleArgs, Done>("schedule_recording", kScheduleArgs,
                            [](shell::App& app, ScheduleArgs a) -> std::expected<Done, std::string> {
                              // The interface's offset travels with the choice, as this call has
                              // no other source for local time.
                              if (auto done = schedule_recording(app, a.choice_id, a.utc_offset_minutes); !done) {
                                return std::unexpected(std::move(done.error()));
                              }
                              return Done{};
                            });
  r.add<Done>("cancel_scheduled_recording", [](shell::App& app) -> std::expected<Done, std::string> {
    cancel_scheduled_recording(app);
    return Done{};
  });
  // The meeting link command is added here too, so a caller that registers the calendar commands
  // must not add it a second time.
  add_meeting_link_command(r);
}

}  // namespace velto_app_lib::calendar
