/*
 * Builds a running calendar setup in which a test controls time, stored tokens, settings and
 * provider answers, and records what the calendar code asks for. CalendarRig creates the
 * application, starts its services and gives the calendar state a factory that returns the rig's
 * own FakeClient objects, so an answer changed by a test reaches the next provider call. Callbacks
 * on the state write wakes, signals and meeting starts back into the rig under its mutex, while
 * each fake client guards its answers and counters with its own. The callbacks hold a plain
 * pointer to the rig, so the runtime must stop before the rig's members are destroyed.
 */
#pragma once
// For tests: an application on a manual clock with settings in a temporary folder, a calendar
// state over a fake credential store, and provider clients that answer what the test says.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_app_lib::calendar::testing {

namespace cal = velto_core::calendar;

// Each answer is copied out under the mutex, so a test can replace it while calls arrive on
// another thread. Hold the mutex to read or set the guarded fields, but release it before calling
// a method, because the methods take it themselves.
class FakeClient final : public cal::CalendarClient {
 public:
  explicit FakeClient(CalendarProvider p) : provider_(p) {}
  CalendarProvider provider() const override { return provider_; }
  cal::SyncResult<std::string> account() override {
    velto_base::sync::LockGuard lock(mutex);
    return account_answer;
  }
  cal::SyncResult<std::vector<CalendarEntry>> calendars() override {
    velto_base::sync::LockGuard lock(mutex);
    ++list_calls;
    return list_answer;
  }
  cal::SyncResult<std::vector<CalendarEvent>> events(std::span<const std::string> ids, std::uint64_t from,
                                                     std::uint64_t to) override {
    velto_base::sync::LockGuard lock(mutex);
    ++event_calls;
    // Only the latest request is kept: ids and window are overwritten on each call, while
    // event_calls keeps adding up.
    asked_ids.assign(ids.begin(), ids.end());
    window = {from, to};
    return events_answer;
  }
  std::optional<std::string> take_rotated_refresh_token() override {
    velto_base::sync::LockGuard lock(mutex);
    // A rotated token is handed over once. The exchange leaves nullopt behind, so a second call
    // finds nothing until the test sets another.
    return std::exchange(rotated, std::nullopt);
  }

  velto_base::sync::Mutex mutex;
  // The same address appears in connect_google's account and as the "Me" attendee of meeting_at,
  // so the three agree by default.
  cal::SyncResult<std::string> account_answer VELTO_GUARDED_BY(mutex) = std::string("me@example.com");
  cal::SyncResult<std::vector<CalendarEntry>> list_answer VELTO_GUARDED_BY(mutex) =
      std::vector<CalendarEntry>{{"c1", "Work", true}, {"c2", "Home", false}};
  cal::SyncResult<std::vector<CalendarEvent>> events_answer VELTO_GUARDED_BY(mutex) = std::vector<CalendarEvent>{};
  std::optional<std::string> rotated VELTO_GUARDED_BY(mutex);
  int list_calls VELTO_GUARDED_BY(mutex) = 0;
  int event_calls VELTO_GUARDED_BY(mutex) = 0;
  std::vector<std::string> asked_ids VELTO_GUARDED_BY(mutex);
  std::pair<std::uint64_t, std::uint64_t> window VELTO_GUARDED_BY(mutex);

 private:
  CalendarProvider provider_;
};

// A test that needs a token exchange to succeed passes the URL of its own local server as
// token_url.
inline cal::OAuthProviderConfig test_registration(CalendarProvider p, std::string token_url = "http://127.0.0.1:9/token") {
  cal::OAuthProviderConfig c;
  c.auth_url = "http://127.0.0.1:9/auth";
  c.token_url = std::move(token_url);
  c.scopes = {"calendar.read"};
  c.client_id = "test-client";
  c.client_secret = "test-secret";
  // The redirect host depends on the provider: Microsoft gets the loopback name, any other
  // provider the numeric address.
  c.redirect_host = p == CalendarProvider::Microsoft ? "localhost" : "127.0.0.1";
  c.provider = p;
  return c;
}

// A meeting with someone else, in calendar "c1".
inline CalendarEvent meeting_at(std::string id, std::uint64_t start, std::uint64_t end,
                                CalendarProvider p = CalendarProvider::Google) {
  CalendarEvent e;
  e.calendar_id = "c1";
  e.id = std::move(id);
  e.provider = p;
  e.start_ms = start;
  e.end_ms = end;
  e.title = "Weekly sync";
  e.attendees = {cal::EventPerson{"Ada", "ada@example.com", false, false, {}},
                 cal::EventPerson{"Me", "me@example.com", true, false, {}}};
  return e;
}

struct CalendarRig {
  velto_base::testing::TempDir dir;
  // Declared before app because the application's services keep a pointer to it. Members are
  // destroyed in reverse order, so the clock outlives the app.
  velto_base::clock::ManualClock clock;
  velto_app_lib::testing::FakeDesktop desk;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<velto_platform::secret::FakeSecretStore> secrets =
      std::make_shared<velto_platform::secret::FakeSecretStore>();
  // Built from secrets, so it must stay declared after it. Both reach the same fake store, which
  // lets a token written through one be seen through the other.
  std::shared_ptr<const velto_core::keystore::KeyStore> keys = velto_core::keystore::keystore_over("ai.velto.app", secrets);
  std::map<CalendarProvider, std::shared_ptr<FakeClient>> clients;
  std::shared_ptr<CalendarState> state;
  velto_base::sync::Mutex mutex;
  std::vector<velto_core::telemetry::CalendarSignal> signals VELTO_GUARDED_BY(mutex);
  std::vector<std::pair<MeetingOrigin, MeetingInvite>> starts VELTO_GUARDED_BY(mutex);
  std::optional<std::string> refuse_start VELTO_GUARDED_BY(mutex);
  int wakes VELTO_GUARDED_BY(mutex) = 0;

  // The lambdas below capture this, so the rig has to stay at one address. Its declared destructor
  // and the unique_ptr member already rule out moving and copying.
  explicit CalendarRig(std::vector<OAuthRegistryEntry> registry = default_registry()) {
    auto services = desk.services();
    services.clock = &clock;
    app = std::make_unique<shell::App>(services, velto_app_lib::testing::test_context(),
                                       shell::AppPaths{dir.path() / "data", dir.path() / "logs", dir.path() / "bin" / "velto_app"},
                                       std::vector<std::string>{});
    // The data folder is created before the settings are initialised from it, and settings and
    // machine are both in place before the services start.
    std::filesystem::create_directories(dir.path() / "data");
    app->states().settings = settings::app_state_init(dir.path() / "data");
    // The machine's credential store is the rig's; the program's services run over it.
    auto machine = std::make_shared<machine::Machine>();
    machine->secrets = secrets;
    app->states().machine.set(machine);
    app->states().services = services::start_app_services(*app, *machine).value();
    for (auto p : {CalendarProvider::Google, CalendarProvider::Microsoft}) clients[p] = std::make_shared<FakeClient>(p);
    state = calendar_state_new(
        std::move(registry), keys,
        [this](auto, const cal::OAuthProviderConfig& c, std::string, std::optional<std::string>)
            -> std::shared_ptr<cal::CalendarClient> { return clients.at(c.provider); },
        nullptr);
    state->on_wake = [this] {
      velto_base::sync::LockGuard lock(mutex);
      ++wakes;
    };
    state->signal_sink = [this](const velto_core::telemetry::CalendarSignal& s) {
      velto_base::sync::LockGuard lock(mutex);
      signals.push_back(s);
    };
    state->start_meeting = [this](shell::App&, MeetingOrigin o, const MeetingInvite& i) -> std::expected<void, std::string> {
      velto_base::sync::LockGuard lock(mutex);
      // Recorded before the refusal check, so a refused start still appears in starts.
      // refuse_start stays in force until the test clears it.
      starts.emplace_back(o, i);
      if (refuse_start) return std::unexpected(*refuse_start);
      return {};
    };
    // Goes through state->start_meeting as it stands at call time, so a test that replaces that
    // callback changes this path too. A refusal is dropped here.
    state->open_recorder_and_start = [this](shell::App& a, MeetingOrigin o, const MeetingInvite& i) {
      (void)state->start_meeting(a, o, i);
    };
    app->states().calendar = state;
  }
  // Stops the runtime while the state, the mutex and the recorded vectors still exist, since work
  // on it can call back into them.
  ~CalendarRig() { app->runtime().stop(); }

  // Static because it is the constructor's default argument, which is evaluated before there is a
  // rig.
  static std::vector<OAuthRegistryEntry> default_registry() {
    return {{CalendarProvider::Google, test_registration(CalendarProvider::Google), std::nullopt},
            {CalendarProvider::Microsoft, test_registration(CalendarProvider::Microsoft),
             std::string("Work accounts may need their IT team to approve Velto.")}};
  }

  std::uint64_t now() const { return velto_base::clock::unix_ms(clock); }
  // Back in time moves the wall clock alone, as a clock change does.
  void advance_ms(std::int64_t ms) {
    if (ms >= 0) {
      clock.advance(std::chrono::milliseconds(ms));
    } else {
      clock.set_wall(clock.wall() + std::chrono::milliseconds(ms));
    }
  }

  // Writes both config fields on each call, so leaving out prompts turns them on again even if an
  // earlier call had turned them off.
  void set_accounts(std::vector<velto_core::config::CalendarAccount> accounts, bool prompts = true) {
    auto& s = *app->states().settings;
    velto_base::sync::LockGuard lock(s.settings_lock);
    s.config.calendar_accounts = std::move(accounts);
    s.config.calendar_prompts = prompts;
  }
  std::vector<velto_core::config::CalendarAccount> accounts() {
    auto& s = *app->states().settings;
    velto_base::sync::LockGuard lock(s.settings_lock);
    return s.config.calendar_accounts;
  }
  // The slot is the name after the service, such as "calendar:google". Gives nullopt when the
  // store holds nothing there.
  std::optional<std::string> token(std::string_view slot) {
    auto t = secrets->peek({"ai.velto.app", std::string(slot)});
    if (!t) return std::nullopt;
    return t->first;
  }
  // A connected google account with calendar c1 selected, as the restore leaves it.
  void connect_google(std::vector<CalendarEvent> events = {}) {
    set_accounts({{CalendarProvider::Google, "me@example.com", {"c1"}}});
    (void)secrets->store({"ai.velto.app", "calendar:google"}, "rt-google", velto_platform::secret::SecretForm::Bytes);
    {
      // The inner block releases the client's mutex before the restore below, since a client call
      // made during the restore would need that mutex.
      velto_base::sync::LockGuard lock(clients.at(CalendarProvider::Google)->mutex);
      clients.at(CalendarProvider::Google)->events_answer = std::move(events);
    }
    restore_calendar_accounts(*app);
  }
  CalendarProviderEntry entry(CalendarProvider p) {
    velto_base::sync::LockGuard lock(state->providers_lock);
    return state->providers.at(p);
  }
  std::vector<velto_core::telemetry::CalendarSignal> take_signals() {
    velto_base::sync::LockGuard lock(mutex);
    // Returns the signals gathered since the last take and empties the list, so a test can check
    // one step at a time.
    return std::exchange(signals, {});
  }
};

}  // namespace velto_app_lib::calendar::testing
