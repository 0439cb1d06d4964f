// The replies and events the interface reads, as the program's own command bodies and emitters
// produce them: the core host (its start-up, registry and stores in a folder of its own) is
// seeded through the commands and the host's calls, every command a page calls is run, and
// each reply goes to web/golden/replies/<command>.json and each event's payloads to
// web/golden/events/<event>.json. VELTO_WRITE_GOLDEN=1 rewrites them; otherwise a reply or
// payload whose shape drifts from its file fails here, and a file that drifts from the
// interface's types fails in the interface's own tests.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/calendar/testing/calendar_rig.hpp"
#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/process_state.hpp"
#include "velto_app_lib/testing/core_host/core_host.hpp"
#include "velto_app_lib/testing/core_host/host_controls.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/loopback_http.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace velto_app_lib::testing::core_host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

fs::path golden_folder() { return fs::path(__FILE__).parent_path() / "../../../../web/golden"; }

// The core's catalogue, which its own test keeps: every command with its reply's record and
// every event with its payload's, each event one a page listens to. A command whose reply is
// null has no file; the interface's test takes the same from the catalogue.
const Json& catalogue() {
  static const Json c = Json::parse(velto_base::testing::read_file(golden_folder() / "catalogue.json"), nullptr, false);
  return c;
}

bool null_reply(const std::string& command) {
  const Json& commands = catalogue().is_object() ? catalogue()["commands"] : Json::object();
  return commands.contains(command) && commands[command] == "null";
}

// Commands a page calls that the core refuses on every machine like the test's (one without a
// graphics card), with the sentence it answers: no reply to keep. The interface's test takes
// these from refused.json.
const std::map<std::string, std::string> kRefusedHere = {
    // Only a machine with a graphics card is offered a second cleanup model.
    {"set_local_cleanup_size", "This computer has one cleanup model."}};

// Events a page listens to that the core never sends on such a machine, with why. The
// interface's test takes these from refused.json as well.
const std::map<std::string, std::string> kUnsentHere = {
    // A cleanup model is fetched only where a local model server runtime is pinned for the
    // machine (none for linux-x86_64 in this build), and the one model offered is Velto's own.
    {"local-model-download-progress", "No local model server runtime is pinned for this machine, so no cleanup model is fetched."}};

// The one place volatile values are made stable: the host's folder and the session's runtime
// folder, temporary ones, and the checkout the program runs from are written as fixed paths,
// so that a file does not change with the run's folders. Times, ids and levels stay as the core
// sent them; the check below compares shapes, not those values.
std::string stable_text(std::string text, const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> folders = {
      {root.string(), "/tmp/velto-golden"},
      {fs::weakly_canonical(fs::path(__FILE__).parent_path() / "../../../..").string(), "/velto"}};
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') folders.emplace_back(run, "/run/user/1000");
  for (const auto& [from, to] : folders) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  }
  return text;
}

// What the interface's types see of a value: the keys of each object, the kind of each value,
// the distinct shapes of an array's elements, and a string that reads as a name of a value set
// ("thirty_days", "recording") as itself, so a renamed or new choice counts as a change; other
// strings (sentences, ids, times, paths) count only as strings.
std::string shape(const Json& j, bool choices = true) {
  static const std::regex choice_name("^[a-z][a-zA-Z_-]{0,40}$");
  switch (j.type()) {
    case Json::value_t::object: {
      std::string out = "{";
      for (const auto& [k, v] : j.items()) out += k + ":" + shape(v, choices) + ",";
      return out + "}";
    }
    case Json::value_t::array: {
      std::set<std::string> kinds;
      for (const auto& v : j) kinds.insert(shape(v, choices));
      std::string out = "[";
      for (const auto& k : kinds) out += k + "|";
      return out + "]";
    }
    case Json::value_t::string: {
      const auto& s = j.get_ref<const std::string&>();
      return choices && std::regex_match(s, choice_name) ? "\"" + s + "\"" : "string";
    }
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

// `came` has the shape of `known`, a null on either side fitting any value.
bool fits(const Json& came, const Json& known) {
  if (came.is_null() || known.is_null()) return true;
  if (came.is_number() && known.is_number()) return true;
  if (came.type() != known.type()) return false;
  if (came.is_object()) {
    if (came.size() != known.size()) return false;
    for (const auto& [k, v] : came.items()) {
      if (!known.contains(k) || !fits(v, known.at(k))) return false;
    }
    return true;
  }
  if (came.is_array()) {
    return std::ranges::all_of(came, [&](const Json& c) {
      return known.empty() || std::ranges::any_of(known, [&](const Json& k) { return fits(c, k); });
    });
  }
  return true;
}

std::string chord_of(CoreHost& host, bool meeting) {
  auto settings = host.app().states().settings;
  velto_base::sync::LockGuard lock(settings->settings_lock);
  return meeting ? settings->config.meeting_shortcut : settings->config.dictate_shortcut;
}

class Goldens {
 public:
  explicit Goldens(CoreHost& host) : host_(host) {}

  // A page's call; the reply kept for its file. A refusal fails the test: every reply a page
  // reads must have its golden.
  Json run(const std::string& command, const Json& args = Json::object()) {
    collect();
    auto reply = host_.invoke("main", command, args.dump());
    if (!reply) {
      ADD_FAILURE() << command << " " << args.dump() << " refused: " << reply.error();
      return nullptr;
    }
    Json value = Json::parse(*reply, nullptr, false);
    if (!null_reply(command)) {
      EXPECT_FALSE(value.is_discarded()) << command << " answered no JSON: " << *reply;
      replies_[command] = value;
    }
    return value;
  }

  // A host call (host_controls.hpp): rows in the stores, the machine's edges.
  Json control(const std::string& name, const Json& args = Json::object()) {
    auto answer = run_host_control(host_, name, args.dump());
    if (!answer) {
      ADD_FAILURE() << "the host call " << name << " failed: " << answer.error();
      return nullptr;
    }
    return Json::parse(*answer, nullptr, false);
  }

  // The first event of that name after `after` whose payload passes `want`.
  std::optional<HostEvent> wait_for(const std::string& event, std::uint64_t after, const std::function<bool(const Json&)>& want) {
    for (;;) {
      auto e = host_.wait_event(event, after, 30s);
      collect();
      if (!e) {
        ADD_FAILURE() << "no " << event << " came that the test waits for";
        return e;
      }
      if (want(Json::parse(e->payload, nullptr, false))) return e;
      after = e->seq;
    }
  }

  std::optional<HostEvent> wait(const std::string& event, std::uint64_t after, std::chrono::milliseconds limit = 30s) {
    auto e = host_.wait_event(event, after, limit);
    collect();
    EXPECT_TRUE(e.has_value()) << "no " << event << " came";
    return e;
  }

  // The dictate or meeting shortcut pressed and let go, as the desktop's key service reports it.
  void shortcut(bool meeting) {
    auto chord = dictation::parse_shortcut_chord(chord_of(host_, meeting));
    ASSERT_TRUE(chord.has_value());
    const auto platform = dictation::platform_chord(*chord);
    EXPECT_TRUE(host_.shortcuts().press(platform));
    EXPECT_TRUE(host_.shortcuts().release(platform));
  }

  // Waits for `n` more events of that name after `after`; the last one's number.
  std::uint64_t wait_count(const std::string& event, std::uint64_t after, int n) {
    for (int i = 0; i < n; ++i) {
      auto e = wait(event, after);
      if (!e) break;
      after = e->seq;
    }
    return after;
  }

  // A dictation as the user makes one: the shortcut, `ticks` of the microphone's levels, the
  // shortcut again, and the state it ends in.
  void dictate(int ticks) {
    const std::uint64_t at = host_.last_event();
    shortcut(false);
    wait_count("capture-level-tick", at, ticks);
    shortcut(false);
    ended(at);
  }

  // The dictation's last state, then the overlay let go ("idle"), which the run sends once it
  // has released the shortcut: the next dictation may start.
  void ended(std::uint64_t at) {
    const auto last = wait_for("dictation-state", at, [](const Json& p) {
      static const std::set<std::string> ends = {"delivered", "on_clipboard", "failed", "no_speech"};
      return ends.contains(p.value("stage", ""));
    });
    if (last) wait_for("dictation-state", last->seq, [](const Json& p) { return p.value("stage", "") == "idle"; });
    EXPECT_TRUE(velto_base::testing::eventually([this] { return host_.app().process().capture->in_flight.load() == 0; }));
  }

  const std::map<std::string, Json>& replies() const { return replies_; }

  // The events so far, gathered as they come: the host keeps only the newest few thousand, and
  // the level ticks of a meeting alone would push the early ones out.
  const std::map<std::string, std::vector<Json>>& payloads() {
    collect();
    return payloads_;
  }

 private:
  void collect() {
    for (const auto& e : host_.events_after(seen_, 0ms)) {
      seen_ = e.seq;
      // Each shape once, in the order the shapes first came.
      Json payload = Json::parse(e.payload, nullptr, false);
      if (shapes_[e.name].insert(shape(payload)).second) payloads_[e.name].push_back(std::move(payload));
    }
  }

  CoreHost& host_;
  std::map<std::string, Json> replies_;
  std::map<std::string, std::vector<Json>> payloads_;
  std::map<std::string, std::set<std::string>> shapes_;
  std::uint64_t seen_ = 0;
};

// A reply's file must have its shape. An event's file holds payloads of each shape they came
// in; which of them a run brings depends on timing (a gap the capture had, an attention item
// while a model was still coming), so an event is checked by the records it is made of, its
// choices' names aside: a record of a form the file lacks is a change.
void check_or_write(const fs::path& file, const Json& value, const fs::path& root, std::vector<std::string>& drifted,
                    bool variants = false) {
  const std::string text = stable_text(value.dump(2), root) + "\n";
  if (std::getenv("VELTO_WRITE_GOLDEN") != nullptr) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return;
  }
  if (!fs::exists(file)) {
    drifted.push_back(file.filename().string() + " is missing");
    return;
  }
  const Json kept = Json::parse(velto_base::testing::read_file(file), nullptr, false);
  const Json sent = Json::parse(text);
  bool same = !kept.is_discarded() && shape(kept) == shape(sent);
  if (variants && kept.is_array()) {
    const auto records = [](const Json& payloads) {
      std::vector<Json> out;
      for (const auto& p : payloads) {
        if (!p.is_array() || p.empty()) out.push_back(p);
        for (const auto& element : p.is_array() ? p : Json::array()) out.push_back(element);
      }
      return out;
    };
    // Which optional members a run fills depends on its timing (a banner the load brings, say):
    // each record sent must be one kept, a member null on either side standing for any value.
    const auto known = records(kept);
    same = std::ranges::all_of(records(sent), [&](const Json& c) {
      return std::ranges::any_of(known, [&](const Json& k) { return fits(c, k); });
    });
  }
  if (!same) {
    drifted.push_back(fmt::format("{} changed:\n  kept {}\n  sent {}", file.filename().string(), kept.is_discarded() ? "?" : shape(kept),
                                  shape(Json::parse(text))));
  }
}

TEST(InterfaceReplies, EveryPaneCommandAndEventHasItsGolden) {
  velto_base::testing::TempDir temp;
  const fs::path root = temp.path();
  fs::create_directories(root / "home");
  fs::create_directories(root / "config" / "Claude");  // Claude Desktop is installed
  velto_base::testing::ScopedEnv home("HOME", (root / "home").string());
  velto_base::testing::ScopedEnv config("XDG_CONFIG_HOME", (root / "config").string());
  velto_base::testing::ScopedEnv cache("XDG_CACHE_HOME", (root / "home" / ".cache").string());

  // The update service: a newer version whose package is not signed with the program's key, so
  // an install downloads it and stops at the check.
  velto_base::testing::LoopbackHttpServer updates;
  const std::string package(4'000, 'p');
  updates.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    const Json pkg{{"url", updates.url("/pkg.zip")}, {"signature", "dW50cnVzdGVk"}};
    res.set_content(Json{{"version", "99.0.0"}, {"notes", "Faster meetings."}, {"pub_date", "2026-12-01T00:00:00Z"},
                         {"platforms", {{"linux-x86_64", pkg}, {"linux-aarch64", pkg}}}}
                        .dump(),
                    "application/json");
  });
  updates.server().Get("/pkg.zip", [&](const httplib::Request&, httplib::Response& res) { res.set_content(package, "application/octet-stream"); });
  velto_base::testing::ScopedEnv update_env("VELTO_CORE_HOST_UPDATES", updates.url("/latest.json"));
  // The same loopback server is the user's own model server, as far as its check asks.
  updates.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"object":"list","data":[{"id":"local","object":"model"}]})", "application/json");
  });
  updates.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"c1","object":"chat.completion","model":"local","choices":[{"index":0,"message":{"role":"assistant","content":"OK"},"finish_reason":"stop"}]})",
                    "application/json");
  });

  // With an update service the host runs as the program of an installed folder of its own; the
  // assistant clients are told to start that file, so it is there.
  fs::create_directories(root / "program");
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), root / "program" / "velto_app");
  CoreHost host(HostOptions{root, true, {}});
  Goldens g(host);

  // What the panes find: the user, words, dictations, two past meetings, a saved voice, a
  // connected calendar.
  g.run("set_user_name", {{"name", "Ann"}});
  g.control("dictations", {{"texts", {"Please send the invoice to the studio by Friday.", "Book a room for the planning session."}}, {"count", 3}});
  const std::string marta = g.control("voice", {{"name", "Marta"}})["personId"];
  const Json weekly_args = {
      {"title", "Weekly planning"},
      {"project", "Lighthouse"},
      {"tags", {"release"}},
      {"minutesAgo", 180},
      {"lines",
       {{{"speaker", "mic"}, {"text", "Right, shall we start with the release?"}},
        {{"speaker", "sys-1"}, {"text", "The build went up last night, so the notes are the only thing left."}},
        {{"speaker", "sys-2"}, {"text", "Then I'll write the release note tomorrow morning."}}}},
      {"speakers",
       {{{"label", "mic"}, {"localId", 0}},
        {{"label", "sys-1"}, {"localId", 1}, {"person", marta}, {"personName", "Marta"}, {"band", "identified"}},
        {{"label", "sys-2"}, {"localId", 2}, {"person", marta}, {"personName", "Marta"}, {"band", "suggested"}, {"voiceMs", 20'000}}}},
      {"items", {{{"text", "Write the release note"}, {"state", "confirmed"}, {"saidByLine", 3}}}},
      {"notes", {{"title", "Release planning"}, {"tldr", "The beta ships on Friday."}, {"details", "Only the notes remain."}}}};
  const std::string weekly = g.control("meeting", weekly_args)["meetingId"];
  const std::string review = g.control("meeting", {{"title", "Design review"}, {"minutesAgo", 60}, {"lines", {{{"speaker", "mic"}, {"text", "The new layout reads better."}}}}, {"speakers", {{{"label", "mic"}, {"localId", 0}}}}})["meetingId"];
  const std::string again = g.control("voice", {{"name", "Marta K"}, {"samples", {{{"meeting", weekly}}, {{"meeting", review}}}}})["personId"];
  g.control("calendar", {{"startsInMinutes", 5}, {"title", "Weekly sync"}});

  // Dictations, while cleanup is off: one that hears no signal for a while and is kept going,
  // one whose keystroke is refused, one with nowhere to put its text, one that hears nothing.
  {
    const std::uint64_t at = host.last_event();
    g.shortcut(false);
    g.wait_count("capture-level-tick", at, 10);
    host.dictation_clock().advance(9s);
    const auto notice = g.wait_for("dictation-state", at, [](const Json& p) { return p.contains("noSound"); });
    if (notice) g.run("keep_recording", {{"epoch", Json::parse(notice->payload)["noSound"]["epoch"]}});
    g.wait_count("capture-level-tick", host.last_event(), 30);
    g.shortcut(false);
    g.ended(at);
    g.control("keys", {{"failing", 1}});
    g.dictate(30);
    g.control("clipboard", {{"failing", true}});
    g.dictate(30);
    g.control("clipboard", {{"failing", false}});
    g.control("sound", {{"sound", "silence"}});
    g.dictate(4);
    g.control("sound", {{"sound", "speech"}});
    // The meeting shortcut while a dictation records: the meeting is refused.
    const std::uint64_t busy = host.last_event();
    g.shortcut(false);
    g.wait_count("capture-level-tick", busy, 5);
    g.shortcut(true);
    g.wait("meeting-start-refused", busy);
    g.shortcut(false);
    g.ended(busy);
  }

  // The user's words, before the settings' replies, which carry them.
  g.run("add_vocabulary_entry", {{"spoken", "vee"}, {"written", "V"}});
  g.run("add_vocabulary_entry", {{"spoken", "jay son"}, {"written", "JSON"}});
  g.run("update_vocabulary_entry", {{"originalSpoken", "jay son"}, {"spoken", "jason"}, {"written", "JSON"}});
  g.run("remove_vocabulary_entry", {{"spoken", "vee"}});
  g.run("add_snippet", {{"trigger", "brb"}, {"expansion", "Back soon"}});
  g.run("add_snippet", {{"trigger", "sig"}, {"expansion", "Best, Ann"}});
  g.run("update_snippet", {{"originalTrigger", "sig"}, {"trigger", "sig"}, {"expansion", "Kind regards, Ann"}});
  g.run("remove_snippet", {{"trigger", "brb"}});
  g.run("add_cleanup_vocabulary_term", {{"term", "Lighthouse"}});
  g.run("add_cleanup_vocabulary_term", {{"term", "Velto"}});
  g.run("remove_cleanup_vocabulary_term", {{"term", "Lighthouse"}});

  // Window, setup and Home.
  for (const char* c : {"get_app_info", "third_party_licences", "setup_facts", "get_release_notes", "take_whats_new_reopen", "get_attention_items"}) g.run(c);
  g.control("setup", {{"step", "welcome"}});
  g.run("set_setup_progress", {{"step", "models"}});
  g.run("setup_state");
  g.run("set_setup_name", {{"name", "Ann"}});
  g.run("finish_setup");
  g.run("dismiss_home_intro");
  g.run("set_home_stats_visible", {{"value", true}});
  g.run("set_show_in_dock_while_open", {{"value", true}});
  g.run("set_launch_at_login", {{"enabled", false}});
  g.run("set_telemetry_enabled", {{"enabled", false}});
  g.run("usage_summary", {{"days", 7}, {"utcOffsetMinutes", 0}});
  g.run("paste_check_facts", {{"opened", true}});
  g.run("check_for_updates");
  g.run("get_updater_check_status");

  // Dictation settings and words.
  g.run("get_settings");
  g.run("set_dictate_shortcut", {{"shortcut", "Ctrl+Shift+Space"}});
  g.run("set_markdown_shortcut", {{"shortcut", "Ctrl+Shift+M"}});
  g.run("set_markdown_enabled", {{"enabled", true}});
  g.run("set_repaste_shortcut", {{"shortcut", "Ctrl+Shift+V"}});
  g.run("set_hold_to_talk_key", {{"key", "right_alt"}});
  g.run("add_gnome_shortcuts");
  g.run("set_meeting_shortcut", {{"shortcut", "Ctrl+Shift+R"}});
  g.run("set_paste_combo", {{"combo", "standard"}});
  g.run("set_vad_auto_stop_enabled", {{"enabled", true}});
  g.run("set_cleanup_mode", {{"mode", "cloud"}});
  g.run("set_cleanup_primary", {{"provider", "openai"}, {"model", "gpt-4o-mini"}});
  g.run("set_cleanup_primary_context_tokens", {{"tokens", 8192}});
  g.run("set_cleanup_custom_prompt", {{"prompt", "Be brief."}});
  g.run("set_api_key", {{"provider", "openai"}, {"key", "sk-golden-test"}});
  g.run("clear_api_key", {{"provider", "anthropic"}});
  g.run("get_prompt_preview");
  g.run("get_meeting_prompt_preview");
  g.run("clear_own_server");
  const std::string server = updates.url("/v1");
  g.run("verify_own_server", {{"draft", {{"baseUrl", server}, {"model", "local"}, {"credential", {{"kind", "none"}}}, {"checkStructured", false}}}});
  g.run("save_own_server", {{"draft", {{"baseUrl", server}, {"model", "local"}, {"contextTokens", 4096}, {"credential", {{"kind", "none"}}}}}, {"activate", true}});
  // Cleanup and notes by the own server on loopback: nothing leaves the machine.
  g.run("set_meeting_notes_use_cleanup_provider", {{"choice", {{"kind", "ownServer"}, {"baseUrl", server}, {"model", "local"}}}});

  // Devices and models.
  const Json inputs = g.run("list_input_devices");
  const Json outputs = g.run("list_output_devices");
  std::vector<std::string> input_keys, output_keys;
  for (const auto& r : inputs["rows"]) input_keys.push_back(r["key"]);
  for (const auto& r : outputs["rows"]) output_keys.push_back(r["key"]);
  ASSERT_GE(input_keys.size(), 3u);
  ASSERT_GE(output_keys.size(), 1u);
  // A headset and a second output used once, then unplugged and forgotten.
  const std::string headset = fmt::format("pulse:{}", kHeadset);
  g.run("use_input_device_now", {{"key", headset}});
  g.control("device", {{"id", "usb-speakers"}, {"name", "USB Speakers"}, {"direction", "output"}});
  g.run("list_output_devices");
  g.run("use_output_device_now", {{"key", "pulse:usb-speakers"}});
  // Every row of the list, the first moved to the end.
  const auto moved = [](const Json& list) {
    std::vector<std::string> keys;
    for (const auto& r : list["rows"]) keys.push_back(r["key"]);
    if (!keys.empty()) std::rotate(keys.begin(), keys.begin() + 1, keys.end());
    return keys;
  };
  g.run("set_input_device_order", {{"keys", moved(g.run("list_input_devices"))}});
  g.run("set_output_device_order", {{"keys", moved(g.run("list_output_devices"))}});
  g.control("device", {{"id", std::string(kHeadset)}, {"present", false}});
  g.control("device", {{"id", "usb-speakers"}, {"present", false}});
  g.run("forget_input_device", {{"key", headset}});
  g.run("forget_output_device", {{"key", "pulse:usb-speakers"}});
  for (const char* c : {"get_local_cleanup_info", "list_local_cleanup_models", "meeting_notes_model_status", "included_downloads_status"}) g.run(c);
  for (const auto& [command, sentence] : kRefusedHere) {
    auto refused = host.invoke("main", command, R"({"size":"large"})");
    EXPECT_FALSE(refused.has_value()) << command << " answered; it has a reply to keep now";
    if (!refused) {
      EXPECT_EQ(refused.error(), sentence);
    }
  }
  const Json asr = g.run("list_asr_models");
  std::string asr_model;
  for (const auto& r : asr) {
    if (r["installed"] == true) asr_model = r["id"];
  }
  g.run("set_asr_model", {{"modelId", asr_model}});
  g.run("set_asr_idle_unload_minutes", {{"minutes", 15}});
  // The Standard model from a folder of the user's: its files shown, then kept as confirmed.
  const Json where = g.control("paths");
  g.control("chooser", {{"choose", (fs::path(where["testModels"].get<std::string>()) / "tdt").string()}});
  const Json check = g.run("choose_model_folder", {{"modelId", "parakeet-tdt-0.6b-v3-int8-prs"}});
  ASSERT_TRUE(check.is_object()) << check.dump();
  g.run("add_model_from_folder", {{"modelId", check["modelId"]}, {"folder", check["folder"]}, {"files", check["files"]}});

  // Past meetings, their projects and speakers, and the saved voices.
  g.run("set_meeting_audio_retention", {{"retention", "until_deleted"}});
  g.run("set_meeting_remember_voices", {{"enabled", true}});
  g.run("list_meetings");
  g.run("list_unreadable_meetings");
  const Json detail = g.run("meeting_detail", {{"meetingId", weekly}});
  g.run("get_meeting_context", {{"meetingId", weekly}});
  g.run("set_meeting_context", {{"meetingId", weekly}, {"text", "The release plan."}});
  g.run("get_meeting_project", {{"meetingId", weekly}});
  g.run("set_meeting_project", {{"meetingId", review}, {"project", "Lighthouse"}});
  g.run("set_meeting_tags", {{"meetingId", weekly}, {"tags", {"release", "beta"}}});
  g.run("meeting_projects");
  g.run("copy_project_markdown", {{"project", "Lighthouse"}, {"withTranscript", true}});
  fs::create_directories(root / "exports");
  g.control("chooser", {{"choose", (root / "exports").string()}});
  g.run("export_project_folder", {{"project", "Lighthouse"}, {"withTranscript", false}});
  g.run("copy_meeting_markdown", {{"meetingId", weekly}, {"withTranscript", true}});
  g.control("chooser", {{"choose", (root / "exports" / "weekly.md").string()}});
  g.run("export_meeting_markdown", {{"meetingId", weekly}, {"withTranscript", false}});
  g.run("add_action_item", {{"meetingId", weekly}, {"text", "Send the changelog"}});
  ASSERT_TRUE(detail.contains("utterances") && !detail["utterances"].empty());
  const Json& line = detail["utterances"][1];  // one of the call's lines: the user's own stay theirs
  g.run("give_meeting_words", {{"meetingId", weekly},
                               {"pieces", {{{"rowId", line["id"]}, {"revision", line["revision"]}, {"start", 0}, {"end", 3}}}},
                               {"to", {{"kind", "name"}, {"name", "Ines"}}}});
  g.run("meeting_speakers", {{"meetingId", weekly}});
  g.run("name_meeting_speaker", {{"meetingId", weekly}, {"localId", 1}, {"name", "Bo"}, {"remember", false}});
  g.run("confirm_meeting_speaker", {{"meetingId", weekly}, {"localId", 2}});
  g.run("list_saved_voices");
  g.run("saved_voice_detail", {{"personId", again}});

  // Calendar and assistants.
  g.run("get_calendar_facts");
  g.run("set_calendar_selected", {{"provider", "google"}, {"calendarId", "c1"}, {"on", true}});
  // Today as seen from a zone where it is midday now, so that the meeting five minutes away is
  // on the listed day at any hour the test runs (from 23:55 UTC it is tomorrow in UTC).
  const auto utc_minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch()).count() % (24 * 60);
  g.run("list_calendar_today", {{"utcOffsetMinutes", 12 * 60 - utc_minutes}});
  const Json around = g.run("list_calendar_around_now", {{"utcOffsetMinutes", 0}});
  g.run("get_calendar_prompt");
  std::string choice_id;
  if (around.is_object() && around.contains("meetings") && !around["meetings"].empty()) choice_id = around["meetings"][0].value("choiceId", "");
  g.run("choose_calendar_meeting", {{"choiceId", choice_id}});
  g.run("set_calendar_prompts", {{"value", true}});
  g.run("clear_calendar_muted_series");
  // A build with the Microsoft sign-in's settings: the sign-in page opens on the fake desktop.
  host.on_main([&] {
    for (auto& e : host.app().states().calendar->oauth_registry) {
      if (e.provider == calendar::CalendarProvider::Microsoft) e.config = calendar::testing::test_registration(e.provider);
    }
  });
  g.run("connect_calendar", {{"provider", "microsoft"}});
  g.run("cancel_calendar_connect");
  g.run("disconnect_calendar", {{"provider", "google"}});
  g.run("assistant_connections");
  g.run("assistant_clients");
  g.run("assistant_connect_plan", {{"client", "claude_desktop"}, {"action", "connect"}});
  g.run("assistant_connect", {{"client", "claude_desktop"}, {"action", "connect"}});
  g.run("set_meeting_assistant_access", {{"access", "read_only"}});
  g.run("set_meeting_assistant_transcripts", {{"enabled", true}});

  // Permissions and diagnostics.
  for (const char* c : {"request_microphone", "request_notification_permission", "get_permission_guidance_snapshot", "test_meeting_audio", "get_diagnostics_snapshot"}) g.run(c);
  g.run("get_diagnostics_history_entry", {{"traceId", "trace-00000"}});
  g.control("chooser", {{"choose", (root / "exports" / "debug.zip").string()}});
  g.run("export_debug_bundle");
  g.control("chooser", {{"choose", (root / "exports" / "repro.zip").string()}});
  g.run("export_repro_bundle", {{"includeContent", false}, {"traceId", "trace-00000"}});

  // The events a user's actions bring: a dictation, the microphone check, a meeting, an update,
  // a model download, the tray's pages.
  std::uint64_t at = host.last_event();
  g.run("start_level_monitor");
  g.wait("diagnostics-level-meter-tick", at);
  g.run("stop_level_monitor");  // a stop the user asked for ends without a word

  at = host.last_event();
  g.run("start_level_monitor");
  g.wait("diagnostics-level-meter-tick", at);
  g.run("start_meeting");
  const auto phase = g.wait("meeting-phase", at);
  const std::string live = phase ? Json::parse(phase->payload).value("meetingId", "") : "";
  g.wait("diagnostics-level-meter-preempted", at);
  g.wait("meeting-levels", at);
  g.wait("meeting-transcript", at);
  g.wait("meeting-speakers", at);
  g.run("meeting_invite", {{"meetingId", live}});
  g.run("link_meeting_invite", {{"meetingId", live}, {"choiceId", nullptr}});
  // A pause the sound goes on through: the microphone's track reports the stretch it left out.
  const std::uint64_t pausing = host.last_event();
  g.run("pause_meeting");
  g.wait_for("meeting-phase", pausing, [](const Json& p) { return p.value("phase", "") == "paused"; });
  g.wait_count("meeting-levels", host.last_event(), 20);
  g.run("resume_meeting");
  g.wait_for("meeting-transcript", pausing, [](const Json& p) {
    return p.value("kind", "") == "gap" && p["gap"].value("kind", "") == "paused" && p["gap"].value("track", "") == "microphone";
  });
  const std::uint64_t stopping = host.last_event();
  g.run("stop_meeting");
  g.wait("meeting-ended", at);
  // The notes pass the stop starts has ended before the meetings are listed again: a list taken
  // while it ran would say "writing" one run and "failed" the next. Its end is the ended phase
  // with no time of the meeting's own (the meeting's last phase carries its length).
  g.wait_for("meeting-phase", stopping, [&live](const Json& p) {
    return p.value("meetingId", "") == live && p.value("phase", "") == "ended" && p.value("elapsedMs", std::uint64_t{1}) == 0;
  });
  EXPECT_TRUE(velto_base::testing::eventually([&] { return host.app().process().meeting_session_active.load() == 0; }));

  at = host.last_event();
  g.control("sound", {{"sound", "fail"}});
  g.run("start_level_monitor");
  g.wait("diagnostics-level-meter-error", at);
  g.wait("diagnostics-level-meter-ended", at);

  at = host.last_event();
  // The package is not signed with the program's key: it downloads, then the install stops.
  {
    auto refused = host.invoke("main", "install_update", "{}");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The update signature is not in the minisign format.");
  }
  g.wait("update-download-progress", at);
  g.control("whats_new");
  g.wait("whats-new-open", at);
  g.control("navigate", {{"page", "settings_devices"}});
  g.wait("app-navigate", at);

  // The one cleanup model this machine is offered is Velto's own to fetch.
  {
    const std::string offered = g.replies().at("list_local_cleanup_models").at(0).at("modelId");
    auto refused = host.invoke("main", "download_local_model", Json{{"modelId", offered}}.dump());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Velto gets this model by itself.");
  }

  g.run("delete_meeting", {{"meetingId", review}});
  g.run("get_settings");
  g.run("remove_all_data");

  // Every reply a page reads, and every event's payloads as they came.
  std::vector<std::string> drifted;
  check_or_write(golden_folder() / "refused.json", Json{{"commands", kRefusedHere}, {"events", kUnsentHere}}, root, drifted);
  std::set<std::string> missing;
  for (const auto& [command, value] : g.replies()) check_or_write(golden_folder() / "replies" / (command + ".json"), value, root, drifted);
  const auto& payloads = g.payloads();
  ASSERT_TRUE(catalogue().is_object()) << "web/golden/catalogue.json could not be read";
  for (const auto& item : catalogue()["events"].items()) {
    const std::string event = item.key();
    if (kUnsentHere.contains(event)) {
      EXPECT_FALSE(payloads.contains(event)) << event << " came; it has payloads to keep now";
      continue;
    }
    if (!payloads.contains(event)) {
      missing.insert(event);
      continue;
    }
    check_or_write(golden_folder() / "events" / (event + ".json"), Json(payloads.at(event)), root, drifted, true);
  }
  EXPECT_TRUE(missing.empty()) << "no payload came of: " << fmt::format("{}", fmt::join(missing, ", "));
  EXPECT_TRUE(drifted.empty()) << fmt::format("{}", fmt::join(drifted, "\n"))
                               << "\nupdate the interface's types, then rewrite its files with VELTO_WRITE_GOLDEN=1";
}

}  // namespace
}  // namespace velto_app_lib::testing::core_host
