/*
 * Builds the shared CalendarState and supplies the short locked operations on it: storing tokens,
 * replacing provider entries, claiming or aborting a sign-in. Reads go through calendar_snapshot,
 * which copies the settings, then the provider events, then checks for a live meeting, holding one
 * lock at a time. The choice id lookups then work on that copy without locking. The signal helpers
 * at the end turn outcomes into telemetry and hand them to the state's sink.
 */
#include "velto_app_lib/calendar/calendar_state.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/calendar/clients.hpp"
#include "velto_platform/secret/libsecret_store.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
namespace ks = velto_core::keystore;
namespace tel = velto_core::telemetry;
using velto_base::sync::LockGuard;

// The switch has no default, so a compiler that checks enum switches can point out a new state
// without a word here. The return after it covers a value outside the enumerators.
std::string_view wire_name(ConnectState state) {
  switch (state) {
    case ConnectState::NotConnected: return "not_connected";
    case ConnectState::Unavailable: return "unavailable";
    case ConnectState::SigningIn: return "signing_in";
    case ConnectState::Connected: return "connected";
    case ConnectState::Offline: return "offline";
    case ConnectState::Reconnect: return "reconnect";
    case ConnectState::NeedsAdmin: return "needs_admin";
    case ConnectState::MissingAccess: return "missing_access";
    case ConnectState::SignInFailed: return "sign_in_failed";
    case ConnectState::Denied: return "denied";
  }
  return "not_connected";
}

// These words become the first part of choice ids, so changing one also changes the ids built from
// it.
std::string_view provider_name(CalendarProvider provider) {
  switch (provider) {
    case CalendarProvider::Google: return "google";
    case CalendarProvider::Microsoft: return "microsoft";
    case CalendarProvider::Apple: return "apple";
  }
  return "google";
}

namespace {

// A second descriptor of the same socket: shutting it down ends every wait on the socket,
// and it stays ours to close whatever the sign-in task did with its own.
int duplicate(int fd) { return fd < 0 ? -1 : ::dup(fd); }

}  // namespace

// A negative descriptor, or one that dup fails on, is held as -1, so a sign-in that listens on
// only one address family still gets a handle.
SignInAbort::SignInAbort(int v4, int v6) : v4_(duplicate(v4)), v6_(duplicate(v6)) {}

// Only shuts the sockets down and leaves the descriptors open. The results are ignored, because a
// socket that is already shut down needs nothing more.
void SignInAbort::abort() {
  if (v4_) ::shutdown(v4_.fd(), SHUT_RDWR);
  if (v6_) ::shutdown(v6_.fd(), SHUT_RDWR);
}

// Apple has no entry, so oauth_config_for finds no configuration for it. Only Microsoft carries a
// hint for the user about administrator approval.
std::vector<OAuthRegistryEntry> calendar_oauth_registry() {
  return {OAuthRegistryEntry{CalendarProvider::Google, cal::google_oauth_provider(), std::nullopt},
          OAuthRegistryEntry{CalendarProvider::Microsoft, cal::microsoft_oauth_provider(),
                             std::string("Work accounts may need their IT team to approve Velto.")}};
}

// Matches the MakeProviderClient signature, so calendar_runtime_init can pass it as the factory.
// The result is null for Apple, which has no OAuth client here.
std::shared_ptr<cal::CalendarClient> calendar_provider_client(std::shared_ptr<cal::CalendarHttp> http,
                                                              const cal::OAuthProviderConfig& config,
                                                              std::string refresh_token,
                                                              std::optional<std::string> access_token) {
  switch (config.provider) {
    case CalendarProvider::Google:
      return cal::google_calendar_new(std::move(http), config, std::move(refresh_token), std::move(access_token));
    case CalendarProvider::Microsoft:
      return cal::microsoft_calendar_new(std::move(http), config, std::move(refresh_token), std::move(access_token));
    case CalendarProvider::Apple: return nullptr;
  }
  return nullptr;
}

std::shared_ptr<CalendarState> calendar_state_new(std::vector<OAuthRegistryEntry> registry,
                                                  std::shared_ptr<const ks::KeyStore> keystore,
                                                  MakeProviderClient make_client, OpenUrl open_url) {
  auto state = std::make_shared<CalendarState>();
  state->oauth_registry = std::move(registry);
  state->keystore = std::move(keystore);
  state->make_provider_client = std::move(make_client);
  state->open_url = std::move(open_url);
  // Failing to get an HTTP client does not stop start-up: the state is still returned with
  // http_client null, so code that uses it has to allow for that.
  if (auto http = cal::calendar_http_client()) {
    state->http_client = std::move(*http);
  } else {
    velto_base::logging::warn(kTarget, "no calendar HTTP client");
  }
  return state;
}

// The null open_url selects the desktop's URL opener. The start callbacks, on_wake and signal_sink
// are not set here and stay empty until someone assigns them.
std::shared_ptr<CalendarState> calendar_runtime_init() {
  return calendar_state_new(calendar_oauth_registry(),
                            ks::keystore_over(context::kIdentifier, velto_platform::secret::libsecret_store()),
                            calendar_provider_client, nullptr);
}

// Gives nullopt both for a provider that isn't registered and for one registered without a
// configuration; the caller can't tell the two apart.
std::optional<cal::OAuthProviderConfig> oauth_config_for(const CalendarState& state, CalendarProvider provider) {
  for (const auto& e : state.oauth_registry) {
    if (e.provider == provider) return e.config;
  }
  return std::nullopt;
}

std::optional<ks::KeyStoreSlot> token_slot(CalendarProvider provider) {
  switch (provider) {
    case CalendarProvider::Google: return ks::KeyStoreSlot::CalendarGoogle;
    case CalendarProvider::Microsoft: return ks::KeyStoreSlot::CalendarMicrosoft;
    case CalendarProvider::Apple: return std::nullopt;
  }
  return std::nullopt;
}

// False means the token was not saved: the provider has no slot, there is no key store, or the
// store refused. The last two are logged with the slot's name, never with the token itself.
bool store_calendar_token(CalendarState& state, CalendarProvider provider, const std::string& token) {
  const auto slot = token_slot(provider);
  if (!slot) return false;
  if (state.keystore && state.keystore->keystore_set_secret(*slot, token)) return true;
  velto_base::logging::warn(kTarget, "calendar token not stored", {{"slot", ks::slot_entry_name(*slot)}});
  return false;
}

// Replaces the whole entry, so events, listed calendars, failure count and client from the old one
// are gone. Use set_calendar_connect_state to change the state alone.
void put_provider_entry(CalendarState& state, CalendarProvider provider, CalendarProviderEntry entry) {
  LockGuard lock(state.providers_lock);
  state.providers[provider] = std::move(entry);
}

// Lets a finishing sign-in find out whether it is still the current one, and empties the slot in
// the same locked step so that only one caller can win. If the slot holds attempt 7, attempt 6
// gets false and leaves 7 in place; after an abort the slot is empty and 7 gets false too.
bool claim_calendar_sign_in(CalendarState& state, std::uint64_t attempt) {
  LockGuard lock(state.sign_in_lock);
  if (!state.sign_in_attempt || state.sign_in_attempt->number != attempt) return false;
  state.sign_in_attempt.reset();
  return true;
}

bool calendar_is_listed(CalendarState& state, CalendarProvider provider, std::string_view calendar_id) {
  LockGuard lock(state.providers_lock);
  auto it = state.providers.find(provider);
  if (it == state.providers.end()) return false;
  for (const auto& c : it->second.listed_calendars) {
    if (c.id == calendar_id) return true;
  }
  return false;
}

// Creates a default entry when the provider has none yet, and otherwise leaves its events and
// client as they are.
void set_calendar_connect_state(CalendarState& state, CalendarProvider provider, ConnectState connect) {
  LockGuard lock(state.providers_lock);
  state.providers[provider].state = connect;
}

// Without a provider it aborts whichever sign-in is running; with one, only a sign-in for that
// provider. Returns the provider whose attempt was taken, or nullopt if nothing matched.
std::optional<CalendarProvider> abort_calendar_sign_in(CalendarState& state, std::optional<CalendarProvider> provider) {
  std::optional<SignInAttemptSlot> taken;
  {
    LockGuard lock(state.sign_in_lock);
    if (state.sign_in_attempt && (!provider || state.sign_in_attempt->provider == *provider)) {
      taken = std::move(state.sign_in_attempt);
      // Moving from an optional leaves it engaged, so without the reset the slot would still look
      // occupied.
      state.sign_in_attempt.reset();
    }
  }
  if (!taken) return std::nullopt;
  // Runs after the lock is released; the slot is already empty, so the sign-in woken by this can
  // no longer claim its attempt.
  if (taken->handle) taken->handle->abort();
  return taken->provider;
}

// ---- read model ----

std::string choice_id_of(const CalendarEvent& event) {
  return fmt::format("{}/{}/{}", provider_name(event.provider), event.start_ms, event.id);
}

bool is_meeting(const CalendarEvent& event) { return cal::event_is_meeting(event); }

std::vector<velto_core::config::CalendarAccount> configured_accounts(shell::App& app) {
  auto settings = app.states().settings;
  if (!settings) return {};
  LockGuard lock(settings->settings_lock);
  return settings->config.calendar_accounts;
}

// Copies only events from calendars ticked in the given accounts, and skips accounts without a
// runtime entry. A provider that has never synced is missing from the map, which differs from one
// that synced and found no events.
std::pair<std::vector<CalendarEvent>, std::map<CalendarProvider, std::uint64_t>> calendar_events_snapshot(
    CalendarState& state, const std::vector<velto_core::config::CalendarAccount>& accounts) {
  std::pair<std::vector<CalendarEvent>, std::map<CalendarProvider, std::uint64_t>> out;
  LockGuard lock(state.providers_lock);
  for (const auto& account : accounts) {
    auto it = state.providers.find(account.provider);
    if (it == state.providers.end()) continue;
    for (const auto& e : it->second.events) {
      if (std::find(account.calendars.begin(), account.calendars.end(), e.calendar_id) != account.calendars.end()) {
        out.first.push_back(e);
      }
    }
    if (it->second.synced_at) out.second[account.provider] = *it->second.synced_at;
  }
  return out;
}

// Gives nullopt only when there are no settings. With prompts off or data removal under way the
// accounts and events are still filled in, but allowed is false and the choice id lookups then
// find nothing.
std::optional<CalendarSnapshot> calendar_snapshot(shell::App& app, CalendarState& state) {
  auto settings = app.states().settings;
  if (!settings) return std::nullopt;
  bool prompts_on = false;
  std::vector<velto_core::config::CalendarAccount> accounts;
  CalendarSnapshot snap;
  {
    LockGuard lock(settings->settings_lock);
    prompts_on = settings->config.calendar_prompts;
    accounts = settings->config.calendar_accounts;
    snap.muted_series = settings->config.calendar_muted_series;
  }
  for (const auto& a : accounts) snap.accounts.push_back(a.provider);
  std::tie(snap.events, snap.synced_at) = calendar_events_snapshot(state, accounts);
  snap.allowed = prompts_on && !state.removing_data.load();
  if (snap.allowed) {
    bool live = false;
    if (auto meetings = app.states().meetings) {
      LockGuard lock(meetings->lock);
      live = meetings->live.has_value();
    }
    // prompts_now stays false unless prompts are allowed and no meeting is live.
    snap.prompts_now = !live;
  }
  return snap;
}

// The pointer refers into the snapshot and is valid only while that snapshot lives unchanged. The
// end is exclusive: an event ending at 1000 is no longer found when now is 1000.
const CalendarEvent* event_by_choice_id(const CalendarSnapshot& snapshot, std::string_view choice_id,
                                        std::uint64_t now) {
  if (!snapshot.allowed) return nullptr;
  for (const auto& e : snapshot.events) {
    if (!e.cancelled && now < e.end_ms && choice_id_of(e) == choice_id) return &e;
  }
  return nullptr;
}

const CalendarEvent* find_invite_event(const CalendarSnapshot& snapshot, std::string_view choice_id,
                                       std::uint64_t meeting_start) {
  if (!snapshot.allowed) return nullptr;
  for (const auto& e : snapshot.events) {
    // Accepts a recording begun less than 15 minutes (900,000 ms) before the event starts and
    // before it ends. For an event from 10:00 to 10:30, a start at 09:46 matches, while 09:45
    // exactly and 10:30 do not.
    if (choice_id_of(e) == choice_id && meeting_start < e.end_ms && e.start_ms < cal::add_ms(meeting_start, 900'000) &&
        is_meeting(e)) {
      return &e;
    }
  }
  return nullptr;
}

// Compares identity only, so an event with a changed title or end still counts as the same, but
// one moved to another start does not.
bool same_calendar_event(const CalendarEvent& a, const CalendarEvent& b) {
  return a.provider == b.provider && a.id == b.id && a.start_ms == b.start_ms;
}

// ---- signals ----

void record_calendar_signal(shell::App& app, const tel::CalendarSignal& signal) {
  auto state = app.states().calendar;
  if (state && state->signal_sink) state->signal_sink(signal);
}

void record_calendar_connection(shell::App& app, CalendarProvider provider, ConnectState state) {
  std::optional<tel::ConnectionResult> result;
  switch (state) {
    case ConnectState::Connected: result = tel::ConnectionResult::Connected; break;
    case ConnectState::Denied: result = tel::ConnectionResult::Denied; break;
    case ConnectState::NeedsAdmin: result = tel::ConnectionResult::NeedsAdmin; break;
    case ConnectState::MissingAccess: result = tel::ConnectionResult::MissingAccess; break;
    case ConnectState::SignInFailed: result = tel::ConnectionResult::Failed; break;
    case ConnectState::Reconnect: result = tel::ConnectionResult::ReconnectNeeded; break;
    case ConnectState::NotConnected: result = tel::ConnectionResult::Disconnected; break;
    // Unavailable, SigningIn and Offline leave result empty and send nothing. The default also
    // hides a newly added state from compiler checks, so decide here whether it needs a signal.
    default: break;
  }
  if (result) record_calendar_signal(app, tel::CalendarSignal{tel::CalendarSignal::Connection{provider, *result}});
}

void record_prompt_signal(shell::App& app, tel::CalendarPromptResult result) {
  record_calendar_signal(app, tel::CalendarSignal{tel::CalendarSignal::Prompt{result}});
}

void record_pick_signal(shell::App& app, tel::PickResult result) {
  record_calendar_signal(app, tel::CalendarSignal{tel::CalendarSignal::Pick{tel::PickSurface::TodayList, result}});
}

void record_schedule_signal(shell::App& app, tel::ScheduleResult result) {
  record_calendar_signal(app, tel::CalendarSignal{tel::CalendarSignal::Schedule{result}});
}

}  // namespace velto_app_lib::calendar
