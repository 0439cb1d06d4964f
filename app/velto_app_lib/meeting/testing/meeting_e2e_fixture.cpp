// The end-to-end meeting tests' fixture (meeting_e2e_fixture.hpp).
#include "velto_app_lib/meeting/testing/meeting_e2e_fixture.hpp"

#include <cstdlib>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/meeting/library/standin_server_test_support.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/meeting/notes/job.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"
#include "velto_platform/testing/private_pulse.hpp"
#include "velto_platform/testing/pulse_player.hpp"

namespace velto_app_lib::meeting::live::e2e {

namespace {

// The suite's daemon, with a microphone of its own as the default source: the default output's
// monitor is the system track, and the microphone must not hear it.
velto_platform::testing::PrivatePulse* suite_pulse = nullptr;
constexpr const char* kVoiceSink = "velto_voice";
// SetUpTestSuite adds only the voice sink; this one has to exist in the daemon already. The
// recorder process plays into the same two names.
constexpr const char* kOutputSink = "velto_null";

}  // namespace

// Empty means no usable daemon, which before_start_up and MeetingEndToEnd::SetUp turn into a
// failure.
std::string MeetingWindow::pulse_server;

// Each player gets its own sink and its own clip, so the microphone and system tracks carry
// different words.
class MeetingWindow::Speech {
 public:
  explicit Speech(const std::string& server)
      : near_(server, kVoiceSink, velto_asr::testing::read_speech_clip("phrases.f32")),
        far_(server, kOutputSink, velto_asr::testing::read_speech_clip("hello.f32")) {}

 private:
  velto_platform::testing::SpeechPlayer near_;
  velto_platform::testing::SpeechPlayer far_;
};

// Made with the fixture, so that the platform and start_with_notes share one store.
MeetingWindow::MeetingWindow() : secrets(std::make_shared<velto_platform::secret::FakeSecretStore>()) {}
MeetingWindow::~MeetingWindow() = default;

void MeetingWindow::TearDown() {
  // A notes pass still running would outlive the application's runtime otherwise.
  if (app && app->states().meetings) {
    // Only the pointer is copied under the lock. The wait below runs without it, since store opens
    // and live-meeting lookups need the same lock.
    std::shared_ptr<meeting::NotesJob> job;
    {
      velto_base::sync::LockGuard lock(app->states().meetings->lock);
      job = app->states().meetings->notes_job;
    }
    if (job && job->job) {
      // A timeout is recorded without leaving the function, so the base teardown still runs.
      EXPECT_TRUE(startup::spin_until([&] { return !job->job->running_meeting().has_value(); }));
    }
  }
  Gui::TearDown();
}

void MeetingWindow::before_start_up() {
  ASSERT_FALSE(pulse_server.empty()) << "no PulseAudio daemon";
  // As on a desktop that offers no global shortcuts (a Wayland session): a meeting needs none.
  auto platform = machine::linux_machine(velto_platform::audio::make_pulse_host(pulse_server), nullptr, nullptr);
  platform->secrets = secrets;
  // Points at a member of the fixture, which therefore has to outlive the platform's use of it.
  platform->clock = &dictation_clock;
  // Child processes as the program starts them (the local model server among them).
  platform->processes = velto_platform::child_process::linux_process_spawner();
  // Ownership moves to the application here, so every field has to be filled in before this line.
  app->states().machine.set(std::move(platform));
}

// Page answers are JSON, so an expected string carries its own quotes. The pane name goes
// unescaped into a script and has to be a plain word such as meetings_recorder. The reload runs
// whether or not finish_setup succeeds, and it discards anything a test kept on the page's window
// object.
void MeetingWindow::open_pane(const std::string& pane) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  // A fresh profile opens in the setup flow; finished, the window shows its panes.
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#" + pane + "'; location.reload(); })"));
  ASSERT_EQ(wait_page("main", "document.querySelector('.shell')?.dataset.pane ?? null", "\"" + pane + "\""), "\"" + pane + "\"");
  ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
}

// Call it after open_pane, whose reload would drop the lists. A second call starts them empty
// again.
void MeetingWindow::keep_meeting_events() {
  ASSERT_TRUE(gtk->run_script("main", R"(
    window.__seen = {}; window.__listening = 0;
    for (const e of ["meeting-phase", "meeting-transcript", "meeting-speakers", "meeting-levels", "meeting-ended"]) {
      window.__seen[e] = [];
      velto.listen(e, (p) => window.__seen[e].push(typeof p === "string" ? JSON.parse(p) : p)).then(() => window.__listening++);
    })"));
  // Each listen call counts once it is registered, so at 5 no later event is missed. The number
  // has to follow the length of the event list above.
  ASSERT_EQ(wait_page("main", "window.__listening", "5"), "5");
}

void MeetingWindow::click(const std::string& testid) {
  const std::string at = "document.querySelector('[data-testid=\"" + testid + "\"]')";
  // An element that is absent or disabled reads as false, so the wait goes on until it can be
  // clicked. For "stop-meeting" the selector is [data-testid="stop-meeting"].
  ASSERT_EQ(wait_page("main", "!!" + at + " && !" + at + ".disabled", "true"), "true") << testid;
  ASSERT_TRUE(gtk->run_script("main", at + ".click()"));
}

// Shares the handle the application caches, so a test reads the same open store as the commands.
// It is null after a failed open, which callers have to check.
velto_core::meeting::store::MeetingStoreHandle MeetingWindow::store() {
  auto opened = meeting::open_meeting_store(*app->states().meetings, *app);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? *opened : nullptr;
}

double MeetingWindow::screenshot(const std::string& what, const std::string& name) {
  // Two animation frames later the page has drawn; the window's pixels follow a moment after.
  EXPECT_TRUE(gtk->run_script("main", "window.__drawn = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__drawn = true; }))"));
  EXPECT_EQ(wait_page("main", "window.__drawn", "true"), "true");
  // The condition is false for its first 50 checks and true at the 51st, which gives the window a
  // bounded number of turns to paint.
  startup::spin_until([n = 0]() mutable { return ++n > 50; });
  return startup::painted_screenshot(what, gtk->x11_id("main"), name);
}

// Defined here because Speech is complete only in this file; elsewhere a unique_ptr to it could
// not delete it by itself.
void MeetingWindow::SpeechEnd::operator()(Speech* speech) const { delete speech; }

std::unique_ptr<MeetingWindow::Speech, MeetingWindow::SpeechEnd> MeetingWindow::speak() {
  return std::unique_ptr<Speech, SpeechEnd>(new Speech(pulse_server));
}

MeetingEndToEnd::MeetingEndToEnd() = default;
// The members' server types are only declared in the header, and destroying their unique_ptrs
// needs the full types included here.
MeetingEndToEnd::~MeetingEndToEnd() = default;

void MeetingEndToEnd::SetUpTestSuite() {
  suite_pulse = new velto_platform::testing::PrivatePulse();
  // If either step fails the address stays empty, and each test then fails in SetUp with a
  // message.
  if (suite_pulse->started() && suite_pulse->add_microphone(kVoiceSink, /*as_default=*/true)) pulse_server = suite_pulse->server();
}

void MeetingEndToEnd::TearDownTestSuite() {
  delete suite_pulse;
  suite_pulse = nullptr;
  // Cleared along with the daemon, so nothing later connects to an address that is gone.
  pulse_server.clear();
}

void MeetingEndToEnd::SetUp() {
  ASSERT_FALSE(pulse_server.empty()) << "pulseaudio did not start; scripts/setup.sh installs it";
  // The profile's model cache holds the meeting speech model, as after its download.
  hub = ::velto_app_lib::testing::make_model_hub();
  ::velto_app_lib::testing::serve_shipped_models(*hub);
  const auto* entry = velto_asr::models::find_catalog_entry(velto_asr::models::kStreamingModelId);
  ASSERT_TRUE(entry);
  auto installed = velto_asr::models::resolve_model_dir(*entry);
  ASSERT_TRUE(installed) << installed.error().text;
  // The process has to be running before start_with_notes, which dereferences it.
  standin = std::make_unique<meeting::library::testing::StandinProcess>("notes-every-item");
  ASSERT_TRUE(standin->running());
}

// The application starts first because its settings exist only from then on. The keystore is laid
// over the same secrets the platform was given, so what is written through it is visible to the
// application.
void MeetingEndToEnd::start_with_notes(const std::filesystem::path& root) {
  ASSERT_NO_FATAL_FAILURE(start_app(root));
  auto keys = velto_core::keystore::keystore_over(context::kIdentifier, secrets);
  meeting::library::testing::notes_to_standin(*app->states().settings, *keys, *standin);
}

void MeetingRecorder::SetUp() {
  const char* server = std::getenv(kPulseVariable);
  // An ordinary run of the test binary lacks these variables and skips here. The skip returns from
  // SetUp, so the assignment below never sees a null pointer.
  if (!std::getenv(kFolderVariable) || !server) GTEST_SKIP() << "only run by the recovery test";
  pulse_server = server;
}

}  // namespace velto_app_lib::meeting::live::e2e
