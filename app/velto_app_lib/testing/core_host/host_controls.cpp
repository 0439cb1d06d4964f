/*
 * Carries out a test's named call on the running core and answers with JSON text, or with a
 * sentence saying what failed. run_host_control reads the arguments once and picks a function by
 * name; that function works through the CoreHost, on the core's own stores and settings, on the
 * fakes for audio, keys, clipboard, hub and dialogs, or on the main loop. Nothing is kept here
 * between calls, so whatever a call leaves behind lives in the core or its fakes. Arguments that
 * are left out mostly have defaults, so a test names only what it cares about.
 */
#include "velto_app_lib/testing/core_host/host_controls.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/core_host/core_host.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"
#include "velto_core/speaker/tuning.hpp"
#include "velto_platform/audio/fake_host.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"
#include "velto_platform/input/fake_input.hpp"

#ifndef VELTO_TEST_MODELS_DIR
#error "the host names the tiny models of VELTO_TEST_MODELS_DIR"
#endif

namespace velto_app_lib::testing::core_host {

namespace {

namespace mstore = velto_core::meeting::store;
namespace fa = velto_platform::audio;
using Json = nlohmann::json;
using Answer = std::expected<std::string, std::string>;

// In milliseconds, and 64-bit unsigned like the Unix times it is taken from and added to.
constexpr std::uint64_t kMinute = 60'000;

// Reads the app's clock rather than the system's, so rows made here are dated on the same clock
// the app is given.
std::uint64_t now_ms(CoreHost& host) { return velto_base::clock::unix_ms(host.app().clock()); }

// The fallback covers a missing key and a value that is not a string, so this does not throw on a
// wrong type. The value() calls elsewhere differ: there a present value of the wrong type throws,
// and run_host_control turns that into an error.
std::string text_of(const Json& j, const char* key, std::string fallback = {}) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

// The answer of calls with nothing to report. It is the JSON literal null rather than an empty
// string, because an answer has to parse as JSON.
Answer done() { return std::string("null"); }

Answer paths(CoreHost& host) {
  Json j{{"root", host.root().string()}, {"data", (host.root() / "data").string()}};
  // getenv gives null for an unset variable, so the key is then left out instead of building a
  // string from null.
  if (const char* c = std::getenv("XDG_CONFIG_HOME")) j["config"] = c;
  if (const char* h = std::getenv("HOME")) j["home"] = h;
  // The tiny speech models, which a test may put in a folder of the user's to add.
  j["testModels"] = VELTO_TEST_MODELS_DIR;
  return j.dump();
}

// Where the first-run setup stands, written through the settings' own write path.
Answer setup(CoreHost& host, const Json& args) {
  auto settings = host.app().states().settings;
  if (!settings) return std::unexpected(std::string("no settings"));
  // Left empty when no step is named (or it is not a string), which below means clearing the
  // stored step. A name that matches no step returns before anything is written.
  std::optional<velto_core::config::SetupStep> step;
  if (args.contains("step") && args["step"].is_string()) {
    auto s = records::choice_from_name<velto_core::config::SetupStep>(args["step"].get<std::string>());
    if (!s) return std::unexpected(s.error().text());
    step = *s;
  }
  auto saved = settings::change_settings(*settings, [&](velto_core::config::AppConfig& c) {
    if (step) {
      // The step starts afresh: its other two fields are set to none and false, whatever the
      // settings held before.
      c.setup_step = velto_core::config::SetupProgress{*step, std::nullopt, false};
    } else {
      c.setup_step.reset();
    }
  });
  if (!saved) return std::unexpected(saved.error());
  return done();
}

// Dictations in the history store, newest first, a minute apart: each a pasted dictation with
// its texts, as a finished run stores it.
Answer dictations(CoreHost& host, const Json& args) {
  auto services = host.app().states().services;
  // Both are checked because the services can be there without a history store.
  if (!services || !services->trace_store) return std::unexpected(std::string("no history store"));
  std::vector<std::string> texts;
  if (args.contains("texts")) {
    for (const auto& t : args["texts"]) texts.push_back(t.get<std::string>());
  }
  if (texts.empty()) texts.push_back("hello world from velto");
  // A count above the number of texts reuses them in turn: with two texts and a count of 5,
  // entries 0, 2 and 4 carry the first text, 1 and 3 the second.
  const std::size_t count = args.value("count", texts.size());
  const std::uint64_t now = now_ms(host);
  // Counts down so the oldest goes in first and the newest last, as real use would store them. A
  // count of 3 runs i = 2, 1, 0, dated 3, 2 and 1 minutes before now. Testing before the decrement
  // keeps the unsigned index from wrapping, and a count of 0 stores nothing.
  for (std::size_t i = count; i-- > 0;) {
    velto_core::history::HistoryEntry e;
    // The id depends only on the position, so a test can name a row without reading it back:
    // trace-00000 is the newest of the call.
    e.trace.trace_id = fmt::format("trace-{:05}", i);
    e.trace.outcome = velto_core::trace::DictationOutcome::Pasted;
    const std::string& text = texts[i % texts.size()];
    // Words are taken as spaces plus one: "hello world from velto" has three spaces and so counts
    // 4.
    e.trace.words_dictated = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), ' ') + 1);
    e.trace.chars_dictated = static_cast<std::uint32_t>(text.size());
    e.trace.timings_ms.asr = 420;
    e.trace.timings_ms.e2e = 900;
    e.raw_text = text;
    e.cleaned_text = text;
    e.inserted_at_unix_ms = now - (i + 1) * kMinute;
    // The first refusal ends the call; entries stored before it stay.
    if (auto put = services->trace_store->insert(std::move(e)); !put) return std::unexpected(put.error().text());
  }
  return done();
}

// Only the label "mic" is the microphone's side; every other label, such as a remote speaker's,
// goes to the system track.
mstore::MeetingTrack track_of(const std::string& label) {
  return label == "mic" ? mstore::MeetingTrack::Microphone : mstore::MeetingTrack::System;
}

// A finished meeting in the meeting store, with its lines, speakers, items and notes.
Answer meeting(CoreHost& host, const Json& args) {
  auto state = host.app().states().meetings;
  if (!state) return std::unexpected(std::string("no meeting state"));
  auto store = meeting::open_meeting_store(*state, host.app());
  if (!store) return std::unexpected(store.error());
  // An hour ago unless told otherwise. One reading of the clock fixes the start, and the id and
  // the end time are both worked out from it.
  const std::uint64_t started = now_ms(host) - args.value("minutesAgo", std::uint64_t{60}) * kMinute;
  mstore::MeetingRecord r;
  // A ULID begins with its time, so making it from the start time lets meetings sort by id in the
  // order they started, even when a test adds an older one later.
  r.id = velto_base::random::new_ulid(started);
  r.started_at_unix_ms = started;
  r.state = mstore::MeetingState::complete();
  // Has to agree with the notes record stored further down, which depends on the same key.
  r.notes = args.contains("notes") ? mstore::NotesState::Written : mstore::NotesState::NotRun;
  r.retention = mstore::MeetingAudioRetention::UntilDeleted;
  if (args.contains("title")) r.title = text_of(args, "title");
  if (args.contains("project")) r.filing.project = text_of(args, "project");
  if (args.contains("tags")) {
    for (const auto& t : args["tags"]) r.filing.tags.push_back(t.get<std::string>());
  }
  std::vector<mstore::Utterance> lines;
  // Milliseconds from the meeting's start to the next line.
  std::uint64_t at = 0;
  for (const auto& l : args.value("lines", Json::array())) {
    mstore::Utterance u;
    // Lines are numbered from 1 within the meeting, and "saidByLine" counts the same way.
    u.id = {r.id, lines.size() + 1};
    const std::string label = text_of(l, "speaker", "mic");
    u.track = track_of(label);
    u.attribution = mstore::Attribution::attributed(label);
    u.text = u.raw_text = text_of(l, "text");
    const std::uint64_t length = 4'000;
    // Sixteen samples to the millisecond, that is 16 kHz. Every line lasts 4 s with a 1 s gap
    // after it, so the first covers 0 to 4,000 ms and samples 0 to 64,000, the second 5,000 to
    // 9,000 ms and samples 80,000 to 144,000. The slots come from these samples, so they must be
    // set first.
    u.samples = {at * 16, (at + length) * 16};
    u.host_ms = {at, at + length};
    u.slots = mstore::slots_of(u.samples);
    at += length + 1'000;
    lines.push_back(std::move(u));
  }
  // At least a minute, even without lines. Three lines end at 15,000 ms and still give 60,000;
  // thirteen give 65,000, the last gap included.
  r.duration_ms = std::max<std::uint64_t>(at, kMinute);
  r.ended_at_unix_ms = started + r.duration_ms;
  // The meeting goes in before its lines, speakers and items, which all carry its id. Each write
  // is a separate call and nothing here takes an earlier one back, so an error further down leaves
  // the meeting stored.
  if (auto ok = (*store)->insert_meeting(r); !ok) return std::unexpected(ok.error().text());
  if (!lines.empty()) {
    if (auto ok = (*store)->put_utterances(lines); !ok) return std::unexpected(ok.error().text());
  }
  std::vector<mstore::SpeakerAssignment> speakers;
  for (const auto& s : args.value("speakers", Json::array())) {
    mstore::SpeakerAssignment a;
    a.meeting_id = r.id;
    // Without an id of its own a speaker gets its place in the list, counted from 0.
    a.local_id = s.value("localId", std::uint64_t{speakers.size()});
    a.speaker = text_of(s, "label");
    if (s.contains("name")) a.display_name = text_of(s, "name");
    // Only a speaker linked to a saved person is kept as persistent. A band other than
    // "suggested", or none, counts as identified.
    if (s.contains("person")) {
      a.retention = mstore::SpeakerRetention::Persistent;
      a.link = mstore::PersonLink{text_of(s, "person"), text_of(s, "personName"),
                                  text_of(s, "band") == "suggested" ? mstore::LinkBand::Suggested : mstore::LinkBand::Identified};
    }
    // A voice heard long enough to be saved, as the recorder keeps one per speaker.
    if (s.contains("voiceMs")) a.voiceprint = mstore::VoiceCandidate{{0.0F, 1.0F}, "host", s["voiceMs"].get<std::uint64_t>()};
    speakers.push_back(std::move(a));
  }
  if (!speakers.empty()) {
    if (auto ok = (*store)->put_speaker_row(speakers); !ok) return std::unexpected(ok.error().text());
  }
  std::vector<mstore::ActionItem> items;
  for (const auto& i : args.value("items", Json::array())) {
    mstore::ActionItem item;
    item.meeting_id = r.id;
    item.seq = items.size() + 1;
    item.text = text_of(i, "text");
    // Items start as candidates unless a state is given. An unknown state ends the call here,
    // after the meeting, its lines and its speakers were stored.
    auto st = records::choice_from_name<mstore::ActionItemState>(text_of(i, "state", "candidate"));
    if (!st) return std::unexpected(st.error().text());
    item.state = *st;
    if (i.contains("saidByLine")) {
      const auto n = i["saidByLine"].get<std::size_t>();
      if (n >= 1 && n <= lines.size()) item.said_by = mstore::UtteranceRef{lines[n - 1].id, {0, lines[n - 1].text.size()}};
    }
    items.push_back(std::move(item));
  }
  std::optional<mstore::NotesRecord> notes;
  if (args.contains("notes")) {
    const auto& n = args["notes"];
    notes = mstore::NotesRecord{};
    notes->meeting_id = r.id;
    notes->title = text_of(n, "title");
    notes->tldr = text_of(n, "tldr");
    notes->details = text_of(n, "details");
    notes->prompt_version = "meeting-summary/v4";
    notes->model_id = "own-server";
  }
  // Notes and items go in with one call. Items alone pass an empty notes value, and with neither
  // the store is not called.
  if (notes || !items.empty()) {
    if (auto ok = (*store)->store_notes_and_items(r.id, notes, items); !ok) return std::unexpected(ok.error().text());
  }
  return Json{{"meetingId", r.id}}.dump();
}

// A person of the saved voices, as naming a speaker with "remember" makes one.
Answer voice(CoreHost& host, const Json& args) {
  auto state = host.app().states().meetings;
  if (!state) return std::unexpected(std::string("no meeting state"));
  auto store = meeting::open_speaker_store(*state, host.app());
  if (!store) return std::unexpected(store.error());
  // The person comes first because every sample is filed under its id. If a sample is refused
  // later, the person stays.
  auto person = (*store)->speaker_store_txn_create_person(text_of(args, "name"), now_ms(host));
  if (!person) return std::unexpected(velto_core::speaker::store::speaker_store_error_text(person.error()));
  // Each sample heard in a meeting is a voice of its own: a direction no other sample shares.
  const auto samples = args.value("samples", Json::array());
  std::size_t n = 0;
  for (const auto& sample : samples) {
    // Sample n gets a 1 in place n and 0 elsewhere, so any two have a dot product of zero. Three
    // samples give (1,0,0), (0,1,0) and (0,0,1). The length is at least 2, so a single sample
    // gives (1,0), at right angles to the (0,1) that meeting() gives a speaker with "voiceMs".
    std::vector<float> embedding(std::max<std::size_t>(samples.size(), 2), 0.0F);
    embedding[n++] = 1.0F;
    velto_core::speaker::store::RememberVoiceRequest request{*person, std::move(embedding), "host", text_of(sample, "meeting"),
                                                             sample.value("cleanMs", std::uint64_t{8'000}), now_ms(host)};
    auto kept = (*store)->speaker_store_txn_remember_voice(request, velto_core::speaker::SpeakerTuning{});
    if (!kept) return std::unexpected(velto_core::speaker::store::speaker_store_error_text(kept.error()));
  }
  return Json{{"personId", *person}}.dump();
}

// What the tray, a notice or a second launch does: the main window at a page.
Answer navigate(CoreHost& host, const Json& args) {
  auto page = records::choice_from_name<records::AppPage>(text_of(args, "page"));
  if (!page) return std::unexpected(page.error().text());
  // Starts out as success and is changed only on failure. The job may write to it by reference
  // because on_main returns only after the job has run.
  std::expected<void, std::string> shown;
  host.on_main([&] {
    auto r = window_lifecycle::show_main_window(host.app(), *page);
    if (!r) shown = std::unexpected(std::string("the main window could not be shown"));
  });
  if (!shown) return std::unexpected(shown.error());
  return done();
}

// The tray's "What's new".
Answer whats_new(CoreHost& host) {
  // Runs on the main loop, as navigate() does for its window, and not on the thread that brought
  // the call.
  host.on_main([&] { updater::open_whats_new(host.app()); });
  return done();
}

// A microphone or the output hears sound, falls silent, or its stream fails.
Answer sound(CoreHost& host, const Json& args) {
  // One device, or every microphone.
  std::vector<std::string> ids;
  if (args.contains("device")) {
    ids.push_back(text_of(args, "device"));
  } else {
    for (auto id : {kUsbMicrophone, kHeadset, kBuiltInMicrophone}) ids.emplace_back(id);
  }
  const std::string kind = text_of(args, "sound", "speech");
  if (kind == "fail") {
    // The failure is set for the next stream to be built, not for a device, so "device" makes no
    // difference here.
    host.audio().fail_next_build("The device is in use by another program.");
    return done();
  }
  // Checked before the loop, so an unknown kind changes no device.
  if (kind != "speech" && kind != "silence") return std::unexpected(std::string("sound is \"speech\", \"silence\" or \"fail\""));
  for (const auto& id : ids) {
    if (kind == "speech") {
      host.speak(id);
      continue;
    }
    // Silence is still a running stream: 480 zero samples every 10 ms, repeated without end. A
    // script that did not repeat would run out of buffers, which is not the same as a quiet room.
    fa::FakeScript script;
    script.events.push_back(fa::fake_f32(std::vector<float>(480, 0.0f)));
    script.interval = std::chrono::milliseconds(10);
    script.repeat = true;
    host.audio().set_script(id, std::move(script));
  }
  return done();
}

Answer device(CoreHost& host, const Json& args) {
  const std::string id = text_of(args, "id");
  // Present unless told otherwise, so an id alone plugs in a USB input named after its id. Any
  // direction but "output" counts as input.
  if (args.value("present", true)) {
    fa::FakeDeviceSpec d;
    d.id = id;
    d.name = text_of(args, "name", id);
    d.transport_label = text_of(args, "transport", "USB");
    d.direction = text_of(args, "direction", "input") == "output" ? fa::Direction::Output : fa::Direction::Input;
    host.audio().add_device(std::move(d));
  } else {
    host.audio().remove_device(id);
  }
  return done();
}

// The dictate shortcut pressed or released, as the desktop's key service reports it.
Answer dictate(CoreHost& host, const Json& args) {
  // Used only when there is no settings state; otherwise the shortcut the user has set now
  // replaces it.
  std::string shortcut = "Ctrl+Shift+Space";
  if (auto settings = host.app().states().settings) {
    // The lock covers just the copy and is released before the key is pressed, so whatever the
    // press sets off can take the settings lock itself.
    velto_base::sync::LockGuard lock(settings->settings_lock);
    shortcut = settings->config.dictate_shortcut;
  }
  auto chord = dictation::parse_shortcut_chord(shortcut);
  // A shortcut that does not parse falls back to the default chord, so there is always a chord to
  // press.
  const auto platform = dictation::platform_chord(chord ? *chord : dictation::default_dictate_chord());
  const bool pressed = text_of(args, "key") != "release";
  // Any "key" but "release" is a press. A false result means the fake service knows no such
  // shortcut, and the test is told so instead of waiting for a dictation that cannot start.
  if (!(pressed ? host.shortcuts().press(platform) : host.shortcuts().release(platform))) {
    return std::unexpected(std::string("the dictate shortcut is not registered"));
  }
  return done();
}

// The next keystroke the program sends fails, as on a display that refuses synthetic keys: the
// dictation's text stays on the clipboard.
Answer keys(CoreHost& host, const Json& args) {
  // Failures are set by step number, so counting starts after the steps already made: with 5
  // recorded and "failing" at 2, steps 5 and 6 are set to fail.
  const auto next = host.keyboard().steps().size();
  for (std::size_t i = 0; i < args.value("failing", std::size_t{1}); ++i) host.keyboard().fail_step(next + i, "the display refused the keystroke");
  return done();
}

// The clipboard refuses every write (or writes again): a dictation has nowhere to put its text.
Answer clipboard(CoreHost& host, const Json& args) {
  if (args.value("failing", true)) {
    host.clipboard().fail(velto_platform::input::FakeClipboard::Op::WriteText, "the clipboard is held by another program");
  } else {
    host.clipboard().heal();
  }
  return done();
}

// The dictation's clock moves forward: what comes after that long without sound comes now.
Answer clock(CoreHost& host, const Json& args) {
  // Without "advanceMs" the clock stays where it is.
  host.dictation_clock().advance(std::chrono::milliseconds(args.value("advanceMs", std::int64_t{0})));
  return done();
}

// The model hub: a file's next download breaks off or fails its check, or a download of it
// starts and waits until it is released.
Answer hub(CoreHost& host, const Json& args) {
  // One call may carry several of these keys; they are taken in this order, and a call with none
  // changes nothing.
  if (args.contains("corrupt")) host.hub().corrupt_body(text_of(args, "corrupt"));
  if (args.contains("interrupt")) host.hub().interrupt_next(text_of(args, "interrupt"), args.value("after", std::size_t{1024}));
  if (args.contains("hold")) host.hub().hold(text_of(args, "hold"));
  if (args.contains("release")) host.hub().release(text_of(args, "release"));
  return done();
}

// A Google calendar connected as a sign-in leaves it, whose calendar "c1" lists one meeting
// with someone else, `startsInMinutes` from now (negative: under way) for `minutes`. The
// provider answers the same event on every fetch.
Answer calendar(CoreHost& host, const Json& args) {
  namespace cal = velto_app_lib::calendar;
  auto state = host.app().states().calendar;
  auto settings = host.app().states().settings;
  if (!state || !settings) return std::unexpected(std::string("no calendar state"));
  const auto now = static_cast<std::int64_t>(now_ms(host));
  // Worked out in signed numbers because the offset may be negative. By default the meeting began
  // 5 minutes ago and lasts 30, so it has 25 minutes left.
  const auto start = static_cast<std::uint64_t>(now + args.value("startsInMinutes", std::int64_t{-5}) * 60'000);
  auto event = cal::testing::meeting_at(text_of(args, "id", "ev1"), start, start + args.value("minutes", std::uint64_t{30}) * kMinute);
  event.title = text_of(args, "title", "Weekly sync");
  auto client = std::make_shared<cal::testing::FakeClient>(cal::CalendarProvider::Google);
  {
    // The fake client's answer is guarded by its own mutex, so it is set under that lock even
    // before anyone else holds the client.
    velto_base::sync::LockGuard lock(client->mutex);
    client->events_answer = std::vector<cal::CalendarEvent>{event};
  }
  auto saved = settings::change_settings_checked(*settings, [](velto_core::config::AppConfig& c) -> std::expected<void, std::string> {
    // An earlier Google account is dropped first, so calling this again replaces the connection
    // instead of adding a second one; accounts of other providers stay.
    std::erase_if(c.calendar_accounts, [](const auto& a) { return a.provider == cal::CalendarProvider::Google; });
    c.calendar_accounts.push_back({cal::CalendarProvider::Google, "me@example.com", {"c1"}});
    return {};
  });
  // The settings are saved before the calendar state is touched, so a refused save leaves the
  // state as it was.
  if (!saved) return std::unexpected(saved.error());
  cal::CalendarProviderEntry entry;
  entry.state = cal::ConnectState::Connected;
  entry.listed_calendars = {{"c1", "Work", true}};
  // The same event the client answers, so the entry already shows what a later fetch would bring.
  entry.events = {event};
  entry.synced_at = static_cast<std::uint64_t>(now);
  entry.provider_client = client;
  // The entry is put in place before the event goes out: a page that reads the calendar again on
  // hearing it must find the new entry.
  cal::put_provider_entry(*state, cal::CalendarProvider::Google, std::move(entry));
  cal::emit_calendar_facts_changed(host.app());
  return done();
}

// The desktop's file dialogs: the next ones answer this path, as a user who picks it.
Answer chooser(CoreHost& host, const Json& args) {
  host.desktop().chooser->choose(text_of(args, "choose"));
  return done();
}

// Without "page" the name passed is empty, which counts over all pages.
Answer listening(CoreHost& host, const Json& args) {
  return Json{{"count", host.listening(text_of(args, "event"), text_of(args, "page"))}}.dump();
}

// The events the core sent after `after`, as the pages got them.
Answer events(CoreHost& host, const Json& args) {
  std::string out = "[";
  // A wait of zero answers at once with what is there, so having no events gives "[]".
  for (const auto& e : host.events_after(args.value("after", std::uint64_t{0}), std::chrono::milliseconds(0))) {
    // The payload is JSON text already and goes in as it is; quoting it would turn it into a
    // string. The name is plain text and needs dump() for its quotes and escapes. A length above 1
    // means something follows the opening bracket, so a comma is due.
    out += fmt::format("{}{{\"seq\":{},\"event\":{},\"payload\":{}}}", out.size() > 1 ? "," : "", e.seq, Json(e.name).dump(), e.payload);
  }
  return out + "]";
}

// The calls the pages made so far.
Answer calls(CoreHost& host) {
  std::string out = "[";
  // Each call was noted as a JSON object, so joining them with commas is enough.
  for (const auto& c : host.page_calls()) out += (out.size() > 1 ? "," : "") + c;
  return out + "]";
}

}  // namespace

// A new host call needs its function above and a line in this list. Names are matched exactly, and
// one that matches nothing falls through to the error at the end.
std::expected<std::string, std::string> run_host_control(CoreHost& host, std::string_view name, std::string_view args_json) {
  auto parsed = velto_base::json::parse_tree(args_json);
  // Anything but an object counts as no arguments, so the functions fall back to their defaults.
  // The tree is const, and nlohmann's const [] must not be used on a missing key, which is why the
  // functions ask contains() first or use value().
  const Json args = parsed.is_object() ? parsed : Json::object();
  try {
    if (name == "paths") return paths(host);
    if (name == "setup") return setup(host, args);
    if (name == "dictations") return dictations(host, args);
    if (name == "meeting") return meeting(host, args);
    if (name == "voice") return voice(host, args);
    if (name == "navigate") return navigate(host, args);
    if (name == "whats_new") return whats_new(host);
    if (name == "sound") return sound(host, args);
    if (name == "device") return device(host, args);
    if (name == "dictate") return dictate(host, args);
    if (name == "hub") return hub(host, args);
    if (name == "keys") return keys(host, args);
    if (name == "clipboard") return clipboard(host, args);
    if (name == "clock") return clock(host, args);
    if (name == "chooser") return chooser(host, args);
    if (name == "calendar") return calendar(host, args);
    if (name == "listening") return listening(host, args);
    if (name == "calls") return calls(host);
    if (name == "events") return events(host, args);
  } catch (const std::exception& e) {
    // Catches what the functions throw, such as a number where a text was expected, so a mistaken
    // argument comes back as an answer naming the call and does not end the host.
    return std::unexpected(fmt::format("the host call {} failed: {}", name, e.what()));
  }
  return std::unexpected(fmt::format("no host call {}", name));
}

}  // namespace velto_app_lib::testing::core_host
