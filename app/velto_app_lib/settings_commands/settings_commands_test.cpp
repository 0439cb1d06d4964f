// The settings commands through the registry: the view's exact record, the write path's
// refusals, a failed save that changes nothing, and which changes are announced.
#include "velto_app_lib/settings_commands/settings_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/own_server_settings.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
namespace json = velto_base::json;
using velto_platform::secret::FakeSecretStore;

// The live settings, read under their lock.
velto_core::config::AppConfig live_config(settings::AppState& st) {
  // The lock is held until the return value has been copied, so the caller gets a snapshot. A test
  // that wants to see the effect of a later command has to call this again.
  velto_base::sync::LockGuard lock(st.settings_lock);
  return st.config;
}

// Each test calls start() once and then drives the commands by name through run(). Until start()
// has run, the registry holds no settings commands and the app has none of the settings loaded
// from data_. The app and the test share one fake secret store, so a test can look behind the
// commands at what was really stored.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Goes from the file to the commands in the order the app needs: the config text has to be on
  // disk before app_state_init loads it, and the fake secret store is in place before the services
  // start. Without a text no config.json is written here, so the test begins on the defaults.
  void start(std::optional<std::string> config_text = std::nullopt) {
    data_ = fx_.dir.path() / "data";
    fs::create_directories(data_);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // app_state_init reads the file.
    if (config_text) std::ofstream(data_ / "config.json") << *config_text;
    fx_.app->states().settings = settings::app_state_init(data_);
    fx_.app->states().machine.get()->secrets = secrets_;
    fx_.start_services();
    register_settings_commands(registry_);
  }
  // Sends the arguments as JSON text, the way the cases are written. Text that does not parse is
  // not reported here: the command gets an empty value instead, so a slip in a test's JSON shows
  // up as the command's own reply.
  commands::Reply run(std::string_view name, std::string_view args = "{}") {
    auto v = json::parse(args);
    return registry_.run(*fx_.app, name, v ? *v : json::Value{});
  }
  // Counts from the start of the test and is never reset, so a test that wants the effect of one
  // command takes the number before and after it. Only the event's name is compared, not its
  // payload.
  std::size_t announcements() const {
    std::size_t n = 0;
    velto_base::sync::LockGuard lock(fx_.desk.shell->mutex);
    for (const auto& [event, payload] : fx_.desk.shell->emitted) n += event == "settings-changed";
    return n;
  }
  // The raw text of the file, so a test can tell an untouched file from one that was written again
  // with the same meaning. A missing file gives an empty string.
  std::string file_text() const {
    std::stringstream ss;
    ss << std::ifstream(data_ / "config.json").rdbuf();
    return ss.str();
  }
  // Puts a key straight into the store under its full entry name, such as "api_key:openai". No
  // command runs, so nothing is announced and the count of announcements stays as it was.
  void plant_key(std::string_view slot_entry) {
    secrets_->plant({"ai.velto.app", std::string(slot_entry)}, "sk-test", velto_platform::secret::SecretForm::Text);
  }

  testing::FakeApp fx_;
  std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
  commands::Registry registry_;
  fs::path data_;
};

// The whole reply is compared as text, so a key that is added, renamed or moved fails this test,
// as does a change in how quotes are escaped.
TEST_F(SettingsCommandsTest, TheViewHasItsKeysInOrder) {
  start(R"({"version":28,"meeting_assistant_access":"read_write","cleanup_mode":"cloud",
            "meeting_notes_use_cleanup_provider":true,"cleanup_primary_provider":"anthropic",
            "calendar_accounts":[{"provider":"google","account":"a","calendars":[]},
                                 {"provider":"google","account":"b","calendars":[]}],
            "vocabulary":[{"spoken":"vel toe","written":"Velto"}],"user_name":"Ada \"A\""})");
  settings::dismiss_config_warning(*fx_.app->states().settings);  // the short file's backfill warning
  // The file says nothing about launching at login: the view's launchAtLogin comes from this fake
  // entry of the operating system.
  fx_.desk.login->enabled = true;
  // Only the OpenAI key is present while the chosen provider is Anthropic, so openAi is true and
  // the notes' route is still "unavailable".
  plant_key("api_key:openai");
  auto view = run("get_settings");
  ASSERT_TRUE(view) << view.error();
  // Some values differ from the file on purpose. "read_write" access is shown as "read_only", and
  // two Google accounts give a single "google" in calendarConnected. The model was not in the
  // file, so its default is shown beside the provider that was. The quotes in the user name come
  // back escaped.
  EXPECT_EQ(*view,
            R"({"launchAtLogin":true,"apiKeys":{"openRouter":false,"openAi":true,"anthropic":false},)"
            R"("dictateShortcut":"Ctrl+Shift+Space","markdownEnabled":false,"markdownShortcut":"Ctrl+Shift+M",)"
            R"("markdownBindingActive":false,"holdToTalkKey":"right_ctrl","holdToTalkBindingActive":false,)"
            R"("repasteShortcut":null,"repasteBindingActive":false,"vadAutoStopEnabled":true,"configWarning":null,)"
            R"("pushToTalkWarning":null,"historyStoreWarning":null,"cleanupCustomPrompt":null,"cleanupVocabulary":[],)"
            R"("cleanupPrimaryProvider":"anthropic","cleanupPrimaryModel":"gpt-5.6-luna",)"
            R"("asrModel":"nemotron-speech-streaming-en-0.6b","pasteCombo":"standard","telemetryEnabled":true,)"
            R"("telemetryAvailable":false,)"
            R"("asrIdleUnloadMinutes":10,"cleanupMode":"cloud","vocabulary":[{"spoken":"vel toe","written":"Velto"}],)"
            R"("snippets":[],"meetingShortcut":"Alt+Shift+M","userName":"Ada \"A\"",)"
            R"("meetingAudioRetention":"thirty_days","meetingRememberVoices":true,"meetingAssistantAccess":"read_only",)"
            R"("meetingAssistantTranscripts":false,"ownServer":null,"ownServerKeySet":false,)"
            R"("meetingNotesUseCleanupProvider":true,"cleanupPrimaryContextTokens":null,)"
            R"("meetingNotesRoute":"unavailable","dictationsKept":20,"showInDockWhileOpen":true,)"
            R"("homeStatsVisible":true,"homeIntroDismissed":false,"calendarPrompts":true,)"
            R"("calendarConnected":["google"],"calendarMutedSeriesCount":0,)"
            R"("desktopKeys":{"service":"x11","where":"other","limits":null,"triggers":[],"commands":[],)"
            R"("gnomeShortcutsAdded":false}})");

  // Storing the chosen provider's key makes the route ready, and says so to every window.
  const auto before = announcements();
  // The provider's name is accepted here with a capital letter, and the key is sent with blanks
  // and a line break around it to show that they are cut off before it is stored.
  auto stored = run("set_api_key", R"({"provider":"Anthropic","key":"  sk-a \n"})");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_NE(stored->find(R"("anthropic":true)"), std::string::npos);
  EXPECT_NE(stored->find(R"("meetingNotesRoute":"cloud")"), std::string::npos);
  EXPECT_EQ(announcements(), before + 1);
  EXPECT_EQ(secrets_->peek({"ai.velto.app", "api_key:anthropic"})->first, "sk-a");
}

// A key store that cannot be read does not turn a saved change into a failure: the view answers
// with the key flags unknown and says why.
TEST_F(SettingsCommandsTest, AnUnreadableKeyStoreLeavesTheFlagsUnknown) {
  start();
  // Only reading fails. The name is saved without needing a key, and the trouble appears when the
  // reply's view asks the store for the key flags.
  secrets_->fail(FakeSecretStore::Op::Read, "the keyring is locked");
  auto view = run("set_user_name", R"({"name":"  Grace  "})");
  ASSERT_TRUE(view) << view.error();
  EXPECT_NE(view->find(R"("apiKeys":{"openRouter":null,"openAi":null,"anthropic":null})"), std::string::npos);
  EXPECT_NE(view->find(R"("ownServerKeySet":null)"), std::string::npos);
  EXPECT_NE(view->find("Velto couldn't check which keys are saved (keyring backend error for openrouter: the keyring "
                       "is locked)."),
            std::string::npos)
      << *view;
  EXPECT_NE(view->find(R"("userName":"Grace")"), std::string::npos);
  // Loads the file afresh instead of asking the live settings, which proves that the change
  // reached the disk and not just memory.
  EXPECT_EQ(velto_core::config::load_config(data_ / "config.json", {}).config.user_name, "Grace");
}

// Version 29 is one above the 28 this build supports, so the session runs on defaults and may not
// write them over the file. A command still checks its own arguments first: a blank model gets its
// own message, while a valid change gets the request to update.
TEST_F(SettingsCommandsTest, ANewerFileRefusesEveryChangeAfterItsOwnChecks) {
  const std::string text = R"({"version":29})";
  start(text);
  velto_base::logging::CaptureSink sink;
  struct Case {
    std::string_view name, args, want;
  };
  const Case cases[] = {
      {"set_user_name", R"({"name":"Ada"})", "Update Velto to change settings."},
      {"add_vocabulary_entry", R"({"spoken":"vel toe","written":"Velto"})", "Update Velto to change settings."},
      {"add_vocabulary_entry", R"({"spoken":"?!","written":"x"})", "the spoken form needs at least one letter or digit"},
      {"set_cleanup_primary", R"({"provider":"openai","model":"  "})", "model must not be empty"},
      {"set_cleanup_mode", R"({"mode":"off"})", "Update Velto to change settings."},
      {"set_launch_at_login", R"({"enabled":false})", "Update Velto to change settings."},
      {"set_telemetry_enabled", R"({"enabled":false})", "Update Velto to change settings."},
      {"clear_calendar_muted_series", "{}", "Update Velto to change settings."},
  };
  for (const auto& c : cases) {
    auto r = run(c.name, c.args);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
  EXPECT_EQ(fx_.desk.login->enables, 0) << "the operating system's entry is not touched";
  // The file is compared character for character, so even rewriting it with the same version would
  // fail here.
  EXPECT_EQ(file_text(), text);
  const auto refusals = sink.find(
      "refused a settings write: this session loaded defaults because the on-disk config is from a newer build, and "
      "must not persist them over it");
  // Two of the eight cases stop at their own argument checks, the spoken form "?!" and the blank
  // model, and never reach the guard: 8 - 2 = 6. The check is fatal because the first entry is
  // read next.
  ASSERT_EQ(refusals.size(), 6u) << "one for each change that reached the guard";
  ASSERT_EQ(refusals[0].fields.size(), 1u);
  EXPECT_EQ(refusals[0].fields[0].value,
            "config version 29 is newer than this build supports (max 28); this looks like an older build running "
            "against a newer config, not a corrupt file");
  EXPECT_EQ(announcements(), 0u);
  // Keys live outside the file: they are still saved.
  EXPECT_TRUE(run("set_api_key", R"({"provider":"openai","key":"sk"})"));
}

// A save that fails leaves the live settings, the warning and the launch entry as they were.
TEST_F(SettingsCommandsTest, AFailedSaveChangesNothing) {
  // A number where the name should be text makes the load leave a warning. The test needs that
  // warning to exist, because a successful save could clear it and a failed one must not.
  start(R"({"version":28,"user_name":7})");
  ASSERT_TRUE(settings::config_warning_text(*fx_.app->states().settings));
  // The file has to go first, since a folder cannot be created at a path that a file still holds.
  fs::remove(data_ / "config.json");
  fs::create_directories(data_ / "config.json" / "occupied");  // the rename cannot replace a folder
  // The entry starts switched off, so that the command asking for true would leave a visible trace
  // if its change outlived the failed save.
  fx_.desk.login->enabled = false;
  // The four commands cover a plain text field, a list, a setting with an effect outside the file
  // and a mode, since each could leave something different behind.
  for (auto [name, args] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"set_user_name", R"({"name":"Ada"})"},
           {"add_snippet", R"({"trigger":"sig","expansion":"Regards"})"},
           {"set_launch_at_login", R"({"enabled":true})"},
           {"set_cleanup_mode", R"({"mode":"off"})"}}) {
    auto r = run(name, args);
    ASSERT_FALSE(r) << name;
    // Only the start of the message is compared, because what follows it depends on the reason for
    // the failure.
    EXPECT_TRUE(r.error().starts_with("could not write config: ")) << r.error();
  }
  EXPECT_FALSE(fx_.desk.login->enabled) << "the entry was put back";
  auto view = run("get_settings");
  ASSERT_TRUE(view);
  EXPECT_NE(view->find(R"("userName":null)"), std::string::npos);
  EXPECT_NE(view->find(R"("snippets":[])"), std::string::npos);
  EXPECT_NE(view->find(R"("launchAtLogin":false)"), std::string::npos);
  // "local" is the default, as the file named no mode. If the failed change had reached the live
  // settings, "off" would stand here.
  EXPECT_NE(view->find(R"("cleanupMode":"local")"), std::string::npos);
  EXPECT_EQ(view->find(R"("configWarning":null)"), std::string::npos) << "the warning stays";
  EXPECT_EQ(announcements(), 0u);
}

// Vocabulary and snippets are found by a key that ignores case, punctuation and outer blanks:
// "hello, world!", " Hello World ", "HELLO world" and "hello-world" all reach one entry. Cleanup
// terms are only trimmed and then compared exactly, so removing "velto" leaves "Velto" in place.
TEST_F(SettingsCommandsTest, EntriesAreMatchedByTheirKeys) {
  start();
  struct Step {
    std::string_view name, args;
    std::string_view want;  // an error, or a fragment of the view
  };
  // The steps share one list, so their order matters. After the third step the vocabulary holds
  // "Hello World" and "k8s"; renaming the first to "K8S" then collides with the second and is
  // refused. Updating an entry that does not exist is an error, while removing one succeeds and
  // changes nothing.
  const Step steps[] = {
      {"add_vocabulary_entry", R"({"spoken":"hello, world!","written":"Hi"})", R"([{"spoken":"hello, world!","written":"Hi"}])"},
      {"add_vocabulary_entry", R"({"spoken":"k8s","written":"Kubernetes"})", R"({"spoken":"k8s","written":"Kubernetes"}])"},
      // Same key: replaced in place.
      {"add_vocabulary_entry", R"({"spoken":" Hello World ","written":"Hey"})",
       R"("vocabulary":[{"spoken":"Hello World","written":"Hey"},{"spoken":"k8s")"},
      {"update_vocabulary_entry", R"({"originalSpoken":"HELLO world","spoken":"K8S","written":"x"})",
       "\"K8S\" is already in your vocabulary. Edit that one instead."},
      {"update_vocabulary_entry", R"({"originalSpoken":"nothing here","spoken":"a","written":"b"})",
       "no vocabulary entry for \"nothing here\""},
      {"add_vocabulary_entry", R"({"spoken":"ok","written":" \n"})", "the written form cannot be empty"},
      {"remove_vocabulary_entry", R"({"spoken":"hello-world"})", R"("vocabulary":[{"spoken":"k8s")"},
      {"add_snippet", R"({"trigger":"...","expansion":" "})", "the trigger needs at least one letter or digit"},
      {"add_snippet", R"({"trigger":"my sig","expansion":" "})", "the expansion cannot be empty"},
      {"add_snippet", R"({"trigger":"my sig","expansion":"Regards"})", R"("snippets":[{"trigger":"my sig","expansion":"Regards"}])"},
      {"update_snippet", R"({"originalTrigger":"My Sig.","trigger":"sign off","expansion":"Bye"})",
       R"("snippets":[{"trigger":"sign off","expansion":"Bye"}])"},
      {"remove_snippet", R"({"trigger":"nothing"})", R"("snippets":[{"trigger":"sign off")"},
      {"add_cleanup_vocabulary_term", R"({"term":"  Velto "})", R"("cleanupVocabulary":["Velto"])"},
      {"add_cleanup_vocabulary_term", R"({"term":"Velto"})", R"("cleanupVocabulary":["Velto"])"},
      {"add_cleanup_vocabulary_term", R"({"term":" "})", "vocabulary term must not be empty"},
      {"remove_cleanup_vocabulary_term", R"({"term":"velto"})", R"("cleanupVocabulary":["Velto"])"},
      {"remove_cleanup_vocabulary_term", R"({"term":"Velto"})", R"("cleanupVocabulary":[])"},
  };
  for (const auto& s : steps) {
    auto r = run(s.name, s.args);
    // Success and refusal are searched the same way. The wanted text alone tells them apart: an
    // error message or a piece of the view.
    const std::string got = r ? *r : r.error();
    EXPECT_NE(got.find(s.want), std::string::npos) << s.name << " " << s.args << "\n" << got;
  }
  // None of these lists takes part in the notes' route, so even the steps that changed something
  // announced nothing.
  EXPECT_EQ(announcements(), 0u);
}

// Only a change of the notes' route is announced; each case runs on the settings the steps before
// it left.
TEST_F(SettingsCommandsTest, OnlyAChangedNotesRouteIsAnnounced) {
  start(R"({"version":28,"cleanup_mode":"cloud","cleanup_primary_provider":"openai"})");
  plant_key("api_key:openai");
  struct Step {
    std::string_view name, args;
    bool announced;
  };
  // The switch for the notes is still off here, so the cleanup mode and the context size can
  // change without moving the route.
  const Step steps[] = {
      {"set_cleanup_mode", R"({"mode":"local"})", false},  // notes do not use the cleanup provider
      {"set_cleanup_mode", R"({"mode":"cloud"})", false},
      {"set_cleanup_primary_context_tokens", R"({"tokens":8192})", false},
      {"set_cleanup_primary_context_tokens", R"({"tokens":null})", false},
  };
  for (const auto& s : steps) {
    const auto before = announcements();
    ASSERT_TRUE(run(s.name, s.args)) << s.name;
    EXPECT_EQ(announcements() - before, s.announced ? 1u : 0u) << s.name << " " << s.args;
  }
  // With the notes on the cleanup provider the route follows these settings.
  auto& st = *fx_.app->states().settings;
  // Set directly and not through the command, which would compare the route with a choice first.
  // The loop below takes its own count before each step, so this change cannot disturb it.
  ASSERT_TRUE(settings::change_settings(st, [](auto& c) { c.meeting_notes_use_cleanup_provider = true; }));
  // The route carries the model and the context size, so the order of the steps decides what
  // counts as a change. Going from the default to 16384 changes nothing, and 8192 then does. "
  // gpt-x\n" brings a new model and is announced; sending "gpt-x" again is the same route.
  // Clearing the OpenRouter key leaves the route alone, while clearing the OpenAI key takes away
  // the one it needs.
  const Step routed[] = {
      {"set_cleanup_primary_context_tokens", R"({"tokens":16384})", false},  // the default size either way
      {"set_cleanup_primary_context_tokens", R"({"tokens":8192})", true},
      {"set_cleanup_primary_context_tokens", R"({"tokens":0})", true},
      {"set_cleanup_primary_context_tokens", R"({"tokens":4294967295})", true},
      {"set_cleanup_custom_prompt", R"({"prompt":"be brief"})", false},
      {"set_cleanup_primary", R"({"provider":"open_ai","model":" gpt-x\n"})", true},
      {"set_cleanup_primary", R"({"provider":"openai","model":"gpt-x"})", false},
      {"clear_api_key", R"({"provider":"openrouter"})", false},
      {"clear_api_key", R"({"provider":"openai"})", true},
      {"set_user_name", R"({"name":"Ada"})", false},
  };
  for (const auto& s : routed) {
    const auto before = announcements();
    auto r = run(s.name, s.args);
    ASSERT_TRUE(r) << s.name << ": " << r.error();
    EXPECT_EQ(announcements() - before, s.announced ? 1u : 0u) << s.name << " " << s.args;
  }
  // The last size sent was 4294967295, the largest 32-bit number. It was not refused but held down
  // to 131072, and the later steps left it alone.
  EXPECT_EQ(live_config(st).cleanup_primary_context_tokens, 131072u);
  EXPECT_EQ(live_config(st).cleanup_primary_model, "gpt-x");
  // No server has been saved in this test, so the mode that depends on one cannot be chosen.
  auto refused = run("set_cleanup_mode", R"({"mode":"own_server"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Save your server first.");
  // "open_ai" was accepted as a cleanup provider above, but the key commands know only the three
  // names listed in the message.
  auto bad = run("set_api_key", R"({"provider":"open_ai","key":"k"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown API key provider \"open_ai\" (expected one of: openrouter, openai, anthropic)");
  EXPECT_EQ(run("set_api_key", R"({"provider":"openai","key":" "})").error(), "API key must not be empty");
  // A mode has to match exactly, capital letters included, unlike the provider name given with a
  // key.
  EXPECT_FALSE(run("set_cleanup_mode", R"({"mode":"Cloud"})"));

  const auto before = announcements();
  // This command answers with JSON null and not with the settings view.
  EXPECT_EQ(*run("dismiss_config_warning"), "null");
  EXPECT_EQ(announcements(), before + 1) << "dismissing announces even without a warning";
}

// The notes switch turns on only when the changed settings give the route the interface offered.
TEST_F(SettingsCommandsTest, TheNotesSwitchFollowsTheRouteItOffers) {
  // The starting point makes both routes incomplete: the cloud provider has no key yet, and the
  // saved server has no context size.
  start(R"({"version":28,"cleanup_mode":"cloud","cleanup_primary_provider":"anthropic",
            "own_server":{"base_url":"http://127.0.0.1:8080/v1","model":"m"}})");
  struct Step {
    std::string_view choice;
    std::string_view want;  // an error, or empty for accepted
    bool announced;
  };
  // The first choice matches the settings but lacks a key. The second names the saved server while
  // cleanup is on the cloud, so it is out of date. Turning off what is already off is accepted and
  // not announced. The last three cannot be read as a choice: an unknown kind, a kind given twice,
  // and a cloud choice without its provider.
  const Step steps[] = {
      {R"({"kind":"cloud","provider":"anthropic"})", "Add your Anthropic key first.", false},
      {R"({"kind":"ownServer","baseUrl":"http://127.0.0.1:8080/v1","model":"m"})",
       "Your cleanup settings changed, so this stayed off.", false},
      {R"({"kind":"off"})", "", false},
      {R"({"kind":"own_server"})", "invalid args `choice`", false},
      {R"({"kind":"cloud","kind":"off"})", "invalid args `choice`", false},
      {R"({"kind":"cloud"})", "invalid args `choice`", false},
  };
  for (const auto& s : steps) {
    const auto before = announcements();
    // Doubled braces are how fmt writes a literal brace; the single pair in the middle takes the
    // choice as raw JSON.
    auto r = run("set_meeting_notes_use_cleanup_provider", fmt::format(R"({{"choice":{}}})", s.choice));
    if (s.want.empty()) {
      EXPECT_TRUE(r) << s.choice << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << s.choice;
      EXPECT_TRUE(r.error().starts_with(s.want)) << r.error();
    }
    EXPECT_EQ(announcements() - before, s.announced ? 1u : 0u) << s.choice;
  }
  plant_key("api_key:anthropic");
  // The same choice can be sent as a list, with the kind first and the provider second. It is
  // accepted now because the key is there.
  auto on = run("set_meeting_notes_use_cleanup_provider", R"({"choice":["cloud","anthropic"]})");
  ASSERT_TRUE(on) << on.error();
  EXPECT_NE(on->find(R"("meetingNotesUseCleanupProvider":true)"), std::string::npos);
  EXPECT_NE(on->find(R"("meetingNotesRoute":"cloud")"), std::string::npos);
  // This is the total for the whole test: the choices before it announced nothing, so the one
  // event belongs to turning the switch on.
  EXPECT_EQ(announcements(), 1u);
  ASSERT_TRUE(run("set_cleanup_mode", R"({"mode":"own_server"})"));
  // The address and model are now exactly the saved ones and the mode fits, so the choice is no
  // longer out of date. What still stops it is the missing context size.
  auto refused = run("set_meeting_notes_use_cleanup_provider",
                     R"({"choice":{"kind":"ownServer","baseUrl":"http://127.0.0.1:8080/v1","model":"m"}})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Add the server’s context size to use it for meetings.");
}

// The server's settings live in the config file and its key in the secret store, so one save
// touches two places. The test follows the key slot through refusals, a success, failed writes
// that are undone and an undo that fails as well.
TEST_F(SettingsCommandsTest, TheOwnServerIsSavedWithItsKeyOrNotAtAll) {
  start();
  const velto_platform::secret::EntryId slot{"ai.velto.app", "api_key:own_server"};
  secrets_->plant(slot, "old-key", velto_platform::secret::SecretForm::Text);
  auto save = [&](std::string_view draft, bool activate = false) {
    // fmt prints the bool as true or false, which is also valid JSON.
    return run("save_own_server", fmt::format(R"({{"draft":{},"activate":{}}})", draft, activate));
  };
  struct Refusal {
    std::string_view draft, want;
  };
  // The third draft is refused although the slot holds a key: no server is saved yet, so that key
  // does not belong to the address entered. The last one differs from an accepted draft only in
  // its missing consent.
  const Refusal refusals[] = {
      {R"({"baseUrl":"  ","model":"m","credential":{"kind":"none"}})", "enter the server address"},
      {R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"  ","credential":{"kind":"none"}})", "enter the model name"},
      {R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"m","credential":{"kind":"useSaved"}})",
       "Enter the API key again for this address."},
      {R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"m","credential":{"kind":"replace","secret":" "}})",
       "Enter the API key, or save without one."},
      // A key for plain http to another machine needs the user's saved consent.
      {R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"m","credential":{"kind":"replace","secret":"k"}})",
       kPlainHttpKeyNeedsConsent},
  };
  for (const auto& r : refusals) {
    auto got = save(r.draft);
    ASSERT_FALSE(got) << r.draft;
    EXPECT_EQ(got.error(), r.want) << r.draft;
  }
  // The refused drafts include one with a usable new key "k", so this shows that the checks come
  // before the store is written.
  EXPECT_EQ(secrets_->peek(slot)->first, "old-key");

  // Every field needs tidying: blanks around the address and the key, the "/chat/completions/"
  // ending that is cut back to "/v1", and a context size of 999999 that is held down to 131072.
  // The final true also switches cleanup to this server.
  auto saved = save(R"({"baseUrl":" http://10.0.0.5:8080/v1/chat/completions/ ","model":"llama","contextTokens":999999,)"
                    R"("plainHttpKeyAccepted":true,"credential":{"kind":"replace","secret":" new-key "}})",
                    true);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_NE(saved->find(R"("ownServer":{"baseUrl":"http://10.0.0.5:8080/v1","model":"llama","contextTokens":131072})"),
            std::string::npos)
      << *saved;
  EXPECT_NE(saved->find(R"("cleanupMode":"own_server")"), std::string::npos);
  EXPECT_EQ(secrets_->peek(slot)->first, "new-key");
  EXPECT_EQ(live_config(*fx_.app->states().settings).own_server->plain_http_key_accepted, true);
  // Saved again with the saved key, as the form sends it (it cannot show the consent): the key
  // stays sent with the consent it was saved with.
  auto again = save(R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"llama","contextTokens":131072,)"
                    R"("plainHttpKeyAccepted":false,"credential":{"kind":"useSaved"}})",
                    true);
  // "useSaved" was refused earlier and works now, because the address is the one the stored key
  // was saved for.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(live_config(*fx_.app->states().settings).own_server->plain_http_key_accepted, true);

  // A save that fails puts the previous key back.
  fs::remove(data_ / "config.json");
  fs::create_directories(data_ / "config.json" / "occupied");
  // An https address needs no consent, so this draft passes the checks and fails only when the
  // config is written.
  auto failed = save(R"({"baseUrl":"https://llm.example","model":"other","credential":{"kind":"replace","secret":"third"}})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write config: ")) << failed.error();
  EXPECT_EQ(secrets_->peek(slot)->first, "new-key");
  // Clearing has to write the config too, so it fails for the same reason and must leave the key
  // where it was.
  EXPECT_FALSE(run("clear_own_server"));
  EXPECT_EQ(secrets_->peek(slot)->first, "new-key");
  EXPECT_EQ(live_config(*fx_.app->states().settings).own_server->model, "llama");

  // When even the putting back fails the slot is emptied and the key counts as lost.
  secrets_->fail(FakeSecretStore::Op::Store, "the keyring went away");
  // Saving without a key gives up the stored one, then the config write fails because the folder
  // is still in the way. Putting the key back needs the store, which now refuses.
  ASSERT_FALSE(save(R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"llama","credential":{"kind":"none"}})"));
  EXPECT_FALSE(secrets_->peek(slot));
  secrets_->heal();
  // The path is a folder with something in it, so a plain remove would not do. With it gone the
  // config can be written again, and the refusal that follows is about the key alone.
  fs::remove_all(data_ / "config.json");
  // The address is the saved one, so the earlier message about a new address does not apply. The
  // slot is empty, and the save is refused instead of keeping a server without the key it was
  // asked to use.
  auto lost = save(R"({"baseUrl":"http://10.0.0.5:8080/v1","model":"llama","credential":{"kind":"useSaved"}})");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "Enter the API key again: the saved one couldn’t be read.");

  auto cleared = run("clear_own_server");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_NE(cleared->find(R"("ownServer":null,"ownServerKeySet":false)"), std::string::npos);
  // Cleanup was using this server, so the mode goes to "off" along with it and does not point at a
  // server that is no longer there.
  EXPECT_NE(cleared->find(R"("cleanupMode":"off")"), std::string::npos);
  EXPECT_TRUE(run("clear_own_server")) << "clearing twice succeeds twice";
}

// Read and write is refused before anything is written; read-only is saved even when the
// connection cannot be opened (here there is no assistant state to open it in).
TEST_F(SettingsCommandsTest, AssistantAccessIsSavedAndReadWriteRefused) {
  start();
  auto refused = run("set_meeting_assistant_access", R"({"access":"read_write"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Read and write is not available yet.");
  // start() wrote no config file, so its absence shows that the refused command did not save even
  // the defaults.
  EXPECT_FALSE(fs::exists(data_ / "config.json"));
  auto saved = run("set_meeting_assistant_access", R"({"access":"read_only"})");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(live_config(*fx_.app->states().settings).meeting_assistant_access, velto_core::config::MeetingAssistantAccess::ReadOnly);
  // The file puts a space after the colon, unlike the view, so this text can only match the file's
  // own format.
  EXPECT_NE(file_text().find(R"("meeting_assistant_access": "read_only")"), std::string::npos) << file_text();
}

TEST_F(SettingsCommandsTest, DismissingThePasteCheckKeepsItsTime) {
  start();
  auto check = std::make_shared<attention::PasteCheckState>();
  {
    // The block releases the lock before the command runs and before this thread takes the same
    // lock again at the end of the test.
    velto_base::sync::LockGuard lock(check->lock);
    check->last_at_unix_ms = 42;
    check->last_cause = velto_core::trace::ClipboardFallbackCause::TimedOut;
  }
  // The app and the test hold the same object, so the test can read what the command left in it.
  fx_.app->states().paste_check = check;
  EXPECT_EQ(*run("dismiss_paste_check"), "null");
  velto_base::sync::LockGuard lock(check->lock);
  EXPECT_FALSE(check->last_cause);
  EXPECT_EQ(check->last_at_unix_ms, 42u);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
