// Prompts to record a meeting that is about to begin, and the user's answers to them.
#include <fmt/format.h>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/calendar/invite.hpp"
#include "velto_core/calendar/invite_text.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
namespace tel = velto_core::telemetry;
using velto_base::sync::LockGuard;

namespace {

// An omitted attendee list counts as 0, and calendar_subtitle then leaves the people part out
// instead of showing a wrong count.
std::uint64_t people_of(const MeetingInvite& invite) {
  return invite.attendees_omitted ? 0 : static_cast<std::uint64_t>(invite.attendees.size());
}

std::string title_of(const MeetingInvite& invite) { return invite.title.value_or("Meeting"); }

// The start time is part of the identity, so a meeting that was moved counts as a different event.
bool same_event(const MeetingInvite& a, const MeetingInvite& b) {
  return a.provider == b.provider && a.start_ms == b.start_ms && a.event_id == b.event_id;
}

// Runs on the blocking pool, started by calendar_prompt_tick. The click handler carries only the
// prompt id, not the prompt, so a click that comes after the prompt was replaced can be recognised
// as stale.
void show_prompt_notice(shell::App& app, std::string prompt_id, std::string title, std::string body) {
  if (!app.services().notifier) return;
  velto_platform::desktop::OsNotice notice{std::move(title), std::move(body), std::string("Record meeting"), std::nullopt};
  const auto icons = app.paths().program.parent_path() / "icons" / "notice-hero.png";
  std::error_code ec;
  // The error_code overload keeps a missing or unreadable icon from throwing; the notice is then
  // shown without an image.
  if (std::filesystem::is_regular_file(icons, ec)) notice.image = icons;
  // The handler may not touch the prompt state from the notifier's thread, so it only posts to the
  // main thread. It holds app by reference, so app must outlive the notices.
  auto on_click = [&app, prompt_id = std::move(prompt_id)](std::string_view) {
    auto posted = app.shell().post([&app, prompt_id] { on_calendar_prompt_click(app, prompt_id); });
    if (!posted) {
      velto_base::logging::warn(kTarget, "a notice click could not reach the main thread", {{"err", posted.error()}});
    }
  };
  if (auto shown = app.services().notifier->show(notice, context::kIdentifier, std::move(on_click)); !shown) {
    velto_base::logging::warn(kTarget, "calendar prompt not shown", {{"err", shown.error().message()}});
  }
}

// A chosen prompt is opened from the start and lasts until the meeting ends. An offered one begins
// unopened and lasts until the meeting ends or kPromptLateMs after its start, whichever comes
// first.
ShownPrompt new_prompt(shell::App& app, const CalendarEvent& event, bool chosen) {
  ShownPrompt p;
  p.prompt_id = velto_base::random::new_ulid(velto_base::clock::unix_ms(app.clock()));
  p.invite = cal::invite_from_event(event);
  p.until_ms = chosen ? event.end_ms : std::min(event.end_ms, cal::add_ms(event.start_ms, cal::kPromptLateMs));
  p.opened = chosen;
  p.chosen = chosen;
  return p;
}

}  // namespace

// Decides whether a prompt may stay up or be acted on. The event must still be in the snapshot
// with the same provider, id and start, so a removed or moved meeting falls through to the final
// false. With prompts turned off no prompt passes.
bool prompt_event_still_listed(const CalendarSnapshot& snapshot, const ShownPrompt& prompt, std::uint64_t now) {
  if (!snapshot.prompts_now || now >= prompt.until_ms) return false;
  for (const auto& e : snapshot.events) {
    if (e.provider != prompt.invite.provider || e.id != prompt.invite.event_id || e.start_ms != prompt.invite.start_ms) {
      continue;
    }
    // The user picked this meeting, so the lead time, the meeting test and muting do not apply; a
    // cancellation or the meeting's end still does.
    if (prompt.chosen) return !e.cancelled && now < e.end_ms;
    // An offered prompt is valid from the lead time before the start, inclusive, up to its late
    // limit, exclusive. With a lead of 60,000 ms it fails at 60,001 ms before the start and passes
    // 1 ms later.
    if (cal::sub_ms(e.start_ms, cal::kPromptLeadMs) > now) return false;
    if (now >= std::min(e.end_ms, cal::add_ms(e.start_ms, cal::kPromptLateMs))) return false;
    if (!is_meeting(e)) return false;
    if (e.series_id) {
      for (const auto& m : snapshot.muted_series) {
        // Both parts must match, so muting a series at one provider leaves an equal id at another
        // provider alone.
        if (m.provider == e.provider && m.series_id == *e.series_id) return false;
      }
    }
    return true;
  }
  return false;
}

// The choiceId has the form provider/start/event id, for example google/1767225630000/e1, which is
// what schedule_recording and choose_calendar_meeting take back.
std::string calendar_prompt_json(const ShownPrompt& prompt, std::uint64_t now) {
  const auto& inv = prompt.invite;
  velto_base::json::Writer w;
  w.begin_object();
  w.key("promptId");
  w.string(prompt.prompt_id);
  w.key("choiceId");
  w.string(fmt::format("{}/{}/{}", provider_name(inv.provider), inv.start_ms, inv.event_id));
  w.key("title");
  w.string(title_of(inv));
  w.key("body");
  w.string(calendar_subtitle(inv.start_ms, people_of(inv), now));
  w.key("names");
  w.begin_array();
  for (const auto& n : cal::invite_attendee_names(inv)) w.string(n);
  w.end_array();
  w.key("recurring");
  w.boolean(inv.series_id.has_value());
  w.key("scheduleUntilMs");
  // An offered prompt appears only when its meeting is so close that schedule_recording would
  // refuse it, so it carries null instead of a time limit.
  if (prompt.chosen) {
    w.unsigned_number(cal::sub_ms(inv.start_ms, cal::kPromptLeadMs));
  } else {
    w.null();
  }
  w.end_object();
  // A writer failure gives the same "null" that stands for having no prompt.
  return std::move(w).finish().value_or("null");
}

// Takes a prompt already removed from the state, after prompt_lock is released, so signals and
// events go out without that lock. Only offered prompts count as expired, and only opened ones
// change what get_calendar_prompt returned, so others need no event.
void finish_prompt_withdrawal(shell::App& app, std::optional<ShownPrompt> taken) {
  if (!taken) return;
  velto_base::logging::info(kTarget, "calendar prompt withdrawn");
  if (!taken->chosen) record_prompt_signal(app, tel::CalendarPromptResult::Expired);
  if (taken->opened) emit_calendar_facts_changed(app);
}

void withdraw_calendar_prompt(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  std::optional<ShownPrompt> taken;
  {
    LockGuard lock(state->prompt_lock);
    taken = std::move(state->prompt);
    // Moving out of an optional leaves it engaged with a moved-from value; without the reset the
    // state would still seem to hold a prompt.
    state->prompt.reset();
  }
  finish_prompt_withdrawal(app, std::move(taken));
}

void reset_calendar_notifications(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  bool changed = false;
  {
    LockGuard lock(state->notifications_lock);
    // The comparison keeps a repeated reset from sending an event when nothing changed.
    changed = state->notifications != 3;
    state->notifications = 3;
  }
  if (changed) emit_calendar_facts_changed(app);
}

// One round: drop a schedule whose meeting changed, withdraw a prompt that no longer holds, then
// offer at most one new prompt. The same snapshot and time serve all three steps, so they cannot
// disagree.
void calendar_prompt_tick(shell::App& app, std::uint64_t now) {
  auto state = app.states().calendar;
  if (!state) return;
  auto snapshot = calendar_snapshot(app, *state);
  if (!snapshot) return;
  drop_changed_schedule(app, *state, *snapshot, now);

  std::optional<ShownPrompt> stale;
  {
    LockGuard lock(state->prompt_lock);
    if (state->prompt && !prompt_event_still_listed(*snapshot, *state->prompt, now)) {
      stale = std::move(state->prompt);
      state->prompt.reset();
    }
  }
  finish_prompt_withdrawal(app, std::move(stale));
  // This check must come after the withdrawal: with prompts off, the step above has just taken the
  // shown prompt away.
  if (!snapshot->prompts_now) return;
  {
    LockGuard lock(state->prompt_lock);
    // A chosen meeting that has begun keeps its place, and no other meeting is offered over it.
    // Before its start, another meeting may still replace it.
    if (state->prompt && state->prompt->chosen && state->prompt->invite.start_ms <= now) return;
  }

  std::optional<CalendarEvent> picked;
  {
    // Muted series and sync times are rebuilt from the snapshot each round, while the prompted
    // keys carry over and are only pruned. Picking and marking happen under one lock, so two
    // rounds cannot both pick the same event.
    LockGuard lock(state->memory_lock);
    auto& memory = state->prompt_memory;
    memory.muted_series.clear();
    for (const auto& m : snapshot->muted_series) memory.muted_series.insert(m);
    memory.synced_at.clear();
    for (const auto& [p, t] : snapshot->synced_at) memory.synced_at[p] = t;
    cal::prune_prompt_memory(memory, now);
    if (const auto* e = cal::pick_calendar_prompt(snapshot->events, now, memory)) {
      picked = *e;
      memory.prompted.insert(cal::EventKey{e->provider, e->id, e->start_ms});
    }
  }
  if (!picked) return;

  ShownPrompt candidate = new_prompt(app, *picked, false);
  // Title, body and id are taken before the candidate is moved into the state below.
  const std::string title = title_of(candidate.invite);
  const std::string body = calendar_subtitle(candidate.invite.start_ms, people_of(candidate.invite), now);
  std::string toast_id = candidate.prompt_id;
  std::optional<ShownPrompt> replaced;
  {
    LockGuard lock(state->prompt_lock);
    // The lock was released since the earlier check, so the prompt is examined again. If the user
    // has already chosen this very meeting, their prompt stays and the notice points to its id.
    if (state->prompt && state->prompt->chosen && same_event(state->prompt->invite, candidate.invite)) {
      toast_id = state->prompt->prompt_id;
    } else if (state->prompt && state->prompt->chosen && state->prompt->invite.start_ms <= now) {
      return;
    } else {
      replaced = std::move(state->prompt);
      state->prompt = std::move(candidate);
    }
  }
  // A replaced prompt was never answered, so it is counted as expired, unless the user had chosen
  // it.
  if (replaced && !replaced->chosen) record_prompt_signal(app, tel::CalendarPromptResult::Expired);
  velto_base::logging::info(kTarget, "calendar prompt shown", {{"provider", provider_name(picked->provider)}});
  // Showing a notice may block, so the tick hands it to the pool with its own copies of the texts.
  app.runtime().spawn_blocking("calendar prompt notice", [&app, toast_id, title, body] {
    show_prompt_notice(app, toast_id, title, body);
  });
  // The new prompt is unopened and hidden from the interface, so replacing an opened one makes a
  // visible prompt disappear.
  if (replaced && replaced->opened) emit_calendar_facts_changed(app);
}

// Opens the prompt only if the id is the current one and its meeting still holds; otherwise the
// click counts as stale. The Recorder page is shown in both cases, so a late click still leads
// somewhere.
void on_calendar_prompt_click(shell::App& app, const std::string& prompt_id) {
  bool held = false;
  if (auto state = app.states().calendar) {
    auto snapshot = calendar_snapshot(app, *state);
    const auto now = velto_base::clock::unix_ms(app.clock());
    LockGuard lock(state->prompt_lock);
    if (snapshot && state->prompt && state->prompt->prompt_id == prompt_id &&
        prompt_event_still_listed(*snapshot, *state->prompt, now)) {
      state->prompt->opened = true;
      held = true;
    }
  }
  velto_base::logging::info(kTarget, "calendar prompt clicked", {{"held", held}});
  record_prompt_signal(app, held ? tel::CalendarPromptResult::Opened : tel::CalendarPromptResult::Stale);
  if (held) emit_calendar_facts_changed(app);
  if (auto shown = window_lifecycle::show_main_window(app, window_lifecycle::AppPage::MeetingsRecorder); !shown) {
    velto_base::logging::warn(kTarget, "a calendar prompt click could not open the Recorder", {{"err", shown.error()}});
  }
}

std::string get_calendar_prompt(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return "null";
  const auto now = velto_base::clock::unix_ms(app.clock());
  LockGuard lock(state->prompt_lock);
  // An offered prompt stays hidden until its notice is clicked; a chosen one is opened when
  // created.
  if (!state->prompt || !state->prompt->opened) return "null";
  return calendar_prompt_json(*state->prompt, now);
}

// Success is returned for a stale answer and for a mute that could not be saved too; those end up
// in the log and the signals, not in the result.
std::expected<void, std::string> answer_calendar_prompt(shell::App& app, const std::string& prompt_id,
                                                        CalendarPromptAnswer answer) {
  auto state = app.states().calendar;
  if (!state) return {};
  std::optional<MeetingInvite> start_invite;
  {
    // Taken before prompt_lock, in the same order as in choose_calendar_meeting. A path that took
    // them the other way round could deadlock.
    LockGuard account_lock(state->account_lock);
    auto snapshot = calendar_snapshot(app, *state);
    if (!snapshot) return {};
    const auto now = velto_base::clock::unix_ms(app.clock());
    std::optional<ShownPrompt> taken;
    {
      LockGuard lock(state->prompt_lock);
      if (state->prompt && state->prompt->prompt_id == prompt_id &&
          prompt_event_still_listed(*snapshot, *state->prompt, now)) {
        taken = std::move(state->prompt);
        state->prompt.reset();
      }
    }
    if (!taken) {
      velto_base::logging::info(kTarget, "a stale calendar answer");
      record_prompt_signal(app, tel::CalendarPromptResult::Stale);
      std::optional<ShownPrompt> gone;
      {
        // The id may still be current although its meeting no longer holds. Such a prompt is
        // removed here, so the interface does not keep showing something that cannot be answered.
        LockGuard lock(state->prompt_lock);
        if (state->prompt && state->prompt->prompt_id == prompt_id) {
          gone = std::move(state->prompt);
          state->prompt.reset();
        }
      }
      finish_prompt_withdrawal(app, std::move(gone));
      return {};
    }
    // This table and kResults are indexed by the enum's value, so their order must follow
    // CalendarPromptAnswer, and a new answer needs an entry in both.
    static constexpr std::string_view kAnswerNames[] = {"start", "not_now", "mute_series"};
    velto_base::logging::info(kTarget, "calendar prompt answered",
                              {{"answer", kAnswerNames[static_cast<std::size_t>(answer)]}});
    if (!taken->chosen) {
      static constexpr tel::CalendarPromptResult kResults[] = {tel::CalendarPromptResult::Start,
                                                               tel::CalendarPromptResult::NotNow,
                                                               tel::CalendarPromptResult::MuteSeries};
      record_prompt_signal(app, kResults[static_cast<std::size_t>(answer)]);
    } else if (answer == CalendarPromptAnswer::Start) {
      record_pick_signal(app, tel::PickResult::Started);
    }
    // Without a series there is nothing to mute, and the answer merely dismisses the prompt.
    if (answer == CalendarPromptAnswer::MuteSeries && taken->invite.series_id) {
      auto settings = app.states().settings;
      const velto_core::config::SeriesKey key{taken->invite.provider, *taken->invite.series_id};
      // Starts out as a failure, so a session without settings reaches the warning below.
      std::expected<void, std::string> saved = std::unexpected(std::string("Settings are not available this session."));
      if (settings) {
        auto written = settings::change_settings(*settings, [&](velto_core::config::AppConfig& c) {
          cal::mute_calendar_series(c, key);
        });
        saved = written ? std::expected<void, std::string>() : std::unexpected(std::move(written.error()));
      }
      if (!saved) velto_base::logging::warn(kTarget, "calendar series not muted", {{"error", saved.error()}});
    }
    emit_calendar_facts_changed(app);
    if (answer == CalendarPromptAnswer::Start) start_invite = taken->invite;
  }
  // The recording is started from a copy of the invite once account_lock is released, so the
  // starter does not run under it.
  if (start_invite) {
    if (state->open_recorder_and_start) {
      state->open_recorder_and_start(app, MeetingOrigin::Calendar, *start_invite);
    } else {
      // Without the meeting side's starter the Recorder page says why nothing records.
      if (auto shown = window_lifecycle::show_main_window(app, window_lifecycle::AppPage::MeetingsRecorder); !shown) {
        velto_base::logging::warn(kTarget, "could not open the Recorder", {{"err", shown.error()}});
      }
    }
  }
  return {};
}

// Turns a pick from the meeting list into an opened prompt and returns its JSON, or "null" if
// prompts are off or the id matches no usable event.
std::string choose_calendar_meeting(shell::App& app, const std::string& choice_id) {
  auto state = app.states().calendar;
  if (!state) {
    return "null";
  }
  LockGuard account_lock(state->account_lock);
  const auto now = velto_base::clock::unix_ms(app.clock());
  auto snapshot = calendar_snapshot(app, *state);
  // Points into the snapshot, which must stay alive until the last use of event below.
  const CalendarEvent* event =
      snapshot && snapshot->prompts_now ? event_by_choice_id(*snapshot, choice_id, now) : nullptr;
  if (!event) {
    record_pick_signal(app, tel::PickResult::Refused);
    return "null";
  }
  // Withdrawing first gives the earlier prompt its expiry signal; a plain overwrite further down
  // would lose it silently.
  withdraw_calendar_prompt(app);
  // Within the lead time the event is marked as prompted, so the tick does not offer it again.
  // Picked earlier, it stays unmarked, and the tick can still send a reminder that points to this
  // prompt.
  if (now >= cal::sub_ms(event->start_ms, cal::kPromptLeadMs)) {
    LockGuard lock(state->memory_lock);
    state->prompt_memory.prompted.insert(cal::EventKey{event->provider, event->id, event->start_ms});
  }
  ShownPrompt prompt = new_prompt(app, *event, true);
  // Must be built before the prompt is moved into the state.
  std::string json = calendar_prompt_json(prompt, now);
  {
    LockGuard lock(state->prompt_lock);
    state->prompt = std::move(prompt);
  }
  velto_base::logging::info(kTarget, "calendar meeting chosen", {{"provider", provider_name(event->provider)}});
  emit_calendar_facts_changed(app);
  record_pick_signal(app, tel::PickResult::Chosen);
  return json;
}

}  // namespace velto_app_lib::calendar
