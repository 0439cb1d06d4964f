#pragma once
// The calendar side of the application: the connected accounts' runtime state, the fetch
// loop, prompts to record, the one scheduled recording, and what the interface reads of them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/calendar/calendar_views.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/calendar/oauth.hpp"
#include "velto_core/calendar/prompt.hpp"
#include "velto_core/calendar/provider.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/meeting/store/invite.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::calendar {

using velto_core::calendar::CalendarEntry;
using velto_core::calendar::CalendarEvent;
using velto_core::calendar::CalendarProvider;
using velto_core::calendar::CalendarSyncError;
using velto_core::meeting::store::MeetingInvite;

inline constexpr std::string_view kTarget = "velto_app::calendar";

std::string_view wire_name(ConnectState state);
std::string_view provider_name(CalendarProvider provider);

struct OAuthRegistryEntry {
  CalendarProvider provider = CalendarProvider::Google;
  std::optional<velto_core::calendar::OAuthProviderConfig> config;
  std::optional<std::string> admin_hint;
};

struct CalendarProviderEntry {
  std::optional<std::uint64_t> synced_at;
  std::optional<std::uint64_t> fetch_started_at;
  std::vector<CalendarEntry> listed_calendars;
  std::vector<CalendarEvent> events;
  std::shared_ptr<velto_core::calendar::CalendarClient> provider_client;
  std::uint32_t failures = 0;
  ConnectState state = ConnectState::NotConnected;
};

struct ShownPrompt {
  std::string prompt_id;
  MeetingInvite invite;
  std::uint64_t until_ms = 0;
  bool opened = false;
  bool chosen = false;
};

struct ScheduledRecording {
  std::string choice_id;
  MeetingInvite invite;
  std::string time_label;
  std::optional<velto_core::calendar::EventKey> added_key;
};

enum class ScheduleNoticeKind : std::uint8_t { Cancelled = 0, Asleep = 1, Failed = 2 };
struct ScheduleNotice {
  std::string text;
  std::uint64_t at_ms = 0;
  std::uint64_t until_ms = 0;
  ScheduleNoticeKind kind = ScheduleNoticeKind::Cancelled;
};

// A running sign-in: shutting its listeners down ends the exchange's wait at once.
class SignInAbort {
 public:
  SignInAbort(int v4, int v6);
  void abort();

 private:
  velto_core::calendar::Listener v4_;
  velto_core::calendar::Listener v6_;
};

struct SignInAttemptSlot {
  std::shared_ptr<SignInAbort> handle;
  std::uint64_t number = 0;
  CalendarProvider provider = CalendarProvider::Google;
};

enum class MeetingOrigin : std::uint8_t { Chord, Window, Tray, Calendar, Scheduled };

using MakeProviderClient = std::function<std::shared_ptr<velto_core::calendar::CalendarClient>(
    std::shared_ptr<velto_core::calendar::CalendarHttp> http, const velto_core::calendar::OAuthProviderConfig& config,
    std::string refresh_token, std::optional<std::string> access_token)>;
using OpenUrl = std::function<std::expected<void, std::string>(std::string_view url)>;
// Starts a meeting recording; the refusal's sentence when it cannot.
using StartMeeting = std::function<std::expected<void, std::string>(shell::App&, MeetingOrigin, const MeetingInvite&)>;

struct CalendarState {
  // Set once when the state is made.
  std::vector<OAuthRegistryEntry> oauth_registry;
  // The OS credential store under the application's identifier; none: tokens are neither
  // stored nor read.
  std::shared_ptr<const velto_core::keystore::KeyStore> keystore;
  MakeProviderClient make_provider_client;
  // None: the desktop's URL opener.
  OpenUrl open_url;
  std::shared_ptr<velto_core::calendar::CalendarHttp> http_client;
  // The meeting side's starts: the plain start (scheduled recordings) and the start that opens
  // the Recorder on a refusal (prompt answers). None: no meeting can start.
  StartMeeting start_meeting;
  std::function<void(shell::App&, MeetingOrigin, const MeetingInvite&)> open_recorder_and_start;
  // How long one provider's list and events may take together.
  std::chrono::milliseconds fetch_limit{60'000};
  // How a wake reaches the fetch loop; none: a round on the runtime.
  std::function<void()> on_wake;
  // Where calendar signals go (the current trace sink); none: they are dropped.
  std::function<void(const velto_core::telemetry::CalendarSignal&)> signal_sink;

  // Serialises account saves, disconnects, selections, prompt answers and the watcher's apply
  // step; held across key-store calls, always taken before the settings lock.
  velto_base::sync::Mutex account_lock;

  velto_base::sync::Mutex providers_lock;
  std::map<CalendarProvider, CalendarProviderEntry> providers VELTO_GUARDED_BY(providers_lock);

  velto_base::sync::Mutex sign_in_lock;
  std::optional<SignInAttemptSlot> sign_in_attempt VELTO_GUARDED_BY(sign_in_lock);
  std::atomic<std::uint64_t> attempt_counter{0};

  velto_base::sync::Mutex wake_lock;
  bool wake_pending VELTO_GUARDED_BY(wake_lock) = false;
  bool round_running VELTO_GUARDED_BY(wake_lock) = false;
  // Fetches asked for from outside: a wake or the refresh command.
  std::atomic<std::uint32_t> refresh_requests{0};

  velto_base::sync::Mutex refresh_lock;
  std::optional<std::uint64_t> last_manual_refresh VELTO_GUARDED_BY(refresh_lock);

  velto_base::sync::Mutex memory_lock;
  velto_core::calendar::PromptMemory prompt_memory VELTO_GUARDED_BY(memory_lock);

  velto_base::sync::Mutex prompt_lock;
  std::optional<ShownPrompt> prompt VELTO_GUARDED_BY(prompt_lock);

  velto_base::sync::Mutex schedule_lock;
  std::optional<ScheduledRecording> scheduled VELTO_GUARDED_BY(schedule_lock);
  std::optional<ScheduleNotice> notice VELTO_GUARDED_BY(schedule_lock);

  std::atomic<bool> removing_data{false};

  velto_base::sync::Mutex notifications_lock;
  CalendarNotifications notifications VELTO_GUARDED_BY(notifications_lock) = CalendarNotifications::NotApplicable;
};

// ---- state and start-up ----

std::vector<OAuthRegistryEntry> calendar_oauth_registry();
std::shared_ptr<CalendarState> calendar_state_new(std::vector<OAuthRegistryEntry> registry,
                                                  std::shared_ptr<const velto_core::keystore::KeyStore> keystore,
                                                  MakeProviderClient make_client, OpenUrl open_url);
std::shared_ptr<CalendarState> calendar_runtime_init();
std::shared_ptr<velto_core::calendar::CalendarClient> calendar_provider_client(
    std::shared_ptr<velto_core::calendar::CalendarHttp> http, const velto_core::calendar::OAuthProviderConfig& config,
    std::string refresh_token, std::optional<std::string> access_token);
std::optional<velto_core::calendar::OAuthProviderConfig> oauth_config_for(const CalendarState& state,
                                                                          CalendarProvider provider);
std::optional<velto_core::keystore::KeyStoreSlot> token_slot(CalendarProvider provider);
bool store_calendar_token(CalendarState& state, CalendarProvider provider, const std::string& token);
void put_provider_entry(CalendarState& state, CalendarProvider provider, CalendarProviderEntry entry);
bool claim_calendar_sign_in(CalendarState& state, std::uint64_t attempt);
bool calendar_is_listed(CalendarState& state, CalendarProvider provider, std::string_view calendar_id);
void set_calendar_connect_state(CalendarState& state, CalendarProvider provider, ConnectState connect);
std::optional<CalendarProvider> abort_calendar_sign_in(CalendarState& state, std::optional<CalendarProvider> provider);

// ---- read model and signals ----

struct CalendarSnapshot {
  std::vector<CalendarProvider> accounts;
  std::vector<CalendarEvent> events;
  std::vector<velto_core::config::SeriesKey> muted_series;
  std::map<CalendarProvider, std::uint64_t> synced_at;
  bool allowed = false;
  bool prompts_now = false;
};

std::string choice_id_of(const CalendarEvent& event);
// The meeting test: not cancelled, not declined by the user, and an event prompts would offer.
bool is_meeting(const CalendarEvent& event);
std::optional<CalendarSnapshot> calendar_snapshot(shell::App& app, CalendarState& state);
std::pair<std::vector<CalendarEvent>, std::map<CalendarProvider, std::uint64_t>> calendar_events_snapshot(
    CalendarState& state, const std::vector<velto_core::config::CalendarAccount>& accounts);
const CalendarEvent* event_by_choice_id(const CalendarSnapshot& snapshot, std::string_view choice_id,
                                        std::uint64_t now);
const CalendarEvent* find_invite_event(const CalendarSnapshot& snapshot, std::string_view choice_id,
                                       std::uint64_t meeting_start);
bool same_calendar_event(const CalendarEvent& a, const CalendarEvent& b);
void record_calendar_signal(shell::App& app, const velto_core::telemetry::CalendarSignal& signal);
void record_calendar_connection(shell::App& app, CalendarProvider provider, ConnectState state);
void record_prompt_signal(shell::App& app, velto_core::telemetry::CalendarPromptResult result);
void record_pick_signal(shell::App& app, velto_core::telemetry::PickResult result);
void record_schedule_signal(shell::App& app, velto_core::telemetry::ScheduleResult result);
// The settings' calendar accounts, empty without settings.
std::vector<velto_core::config::CalendarAccount> configured_accounts(shell::App& app);

// ---- watcher ----

void restore_calendar_accounts(shell::App& app);
// One tick of the fetch loop and the wakes it gathered meanwhile; returns the wait to the next.
std::chrono::milliseconds calendar_watcher_round(shell::App& app);
std::vector<CalendarProvider> due_providers(const std::map<CalendarProvider, CalendarProviderEntry>& providers,
                                            std::uint64_t now);
void request_calendar_fetch(shell::App& app, CalendarState& state, std::optional<CalendarProvider> provider);
bool untick_removed_calendar(shell::App& app, CalendarProvider provider, const std::string& calendar_id);
void refresh_calendar_now(shell::App& app);
// The wake handler's fetch of every provider.
void request_calendar_refresh(shell::App& app);

// ---- accounts ----

[[nodiscard]] std::expected<CalendarFacts, std::string> connect_calendar(shell::App& app, CalendarProvider provider);
CalendarFacts cancel_calendar_connect(shell::App& app);
[[nodiscard]] std::expected<CalendarFacts, std::string> disconnect_calendar(shell::App& app, CalendarProvider provider);
[[nodiscard]] std::expected<CalendarFacts, std::string> set_calendar_selected(shell::App& app, CalendarProvider provider,
                                                                              const std::string& calendar_id, bool on);

// ---- prompts ----

enum class CalendarPromptAnswer : std::uint8_t { Start, NotNow, MuteSeries };

void calendar_prompt_tick(shell::App& app, std::uint64_t now_ms);
void withdraw_calendar_prompt(shell::App& app);
// The withdrawal's announcements of a prompt already taken out of its slot.
void finish_prompt_withdrawal(shell::App& app, std::optional<ShownPrompt> taken);
void reset_calendar_notifications(shell::App& app);
bool prompt_event_still_listed(const CalendarSnapshot& snapshot, const ShownPrompt& prompt, std::uint64_t now);
CalendarPrompt calendar_prompt_view(const ShownPrompt& prompt, std::uint64_t now);
// The opened prompt as the interface reads it, if there is one.
std::optional<CalendarPrompt> get_calendar_prompt(shell::App& app);
[[nodiscard]] std::expected<void, std::string> answer_calendar_prompt(shell::App& app, const std::string& prompt_id,
                                                                      CalendarPromptAnswer answer);
std::optional<CalendarPrompt> choose_calendar_meeting(shell::App& app, const std::string& choice_id);
// A click on the calendar prompt's notice, on the main loop.
void on_calendar_prompt_click(shell::App& app, const std::string& prompt_id);

// ---- scheduled recording ----

inline constexpr std::string_view kCannotSchedule = "That meeting can't be scheduled now.";
[[nodiscard]] std::expected<void, std::string> schedule_recording(shell::App& app, const std::string& choice_id,
                                                                  std::int16_t utc_offset_minutes);
void cancel_scheduled_recording(shell::App& app);
std::chrono::milliseconds scheduled_recording_tick(shell::App& app, std::uint64_t now_ms);
void drop_changed_schedule(shell::App& app, CalendarState& state, const CalendarSnapshot& snapshot, std::uint64_t now);
void schedule_tray_update(shell::App& app, CalendarState& state);
std::string time_label(std::uint64_t at_ms, std::int16_t utc_offset_minutes);

// ---- facts and lists ----

CalendarFacts calendar_facts(shell::App& app);
void emit_calendar_facts_changed(shell::App& app);
// Today's meetings (or those around now), when a calendar is connected and may be read.
std::optional<CalendarList> calendar_list(shell::App& app, std::uint64_t now, std::int16_t utc_offset_minutes,
                                          bool around_now);
std::string calendar_error_text(ConnectState state, CalendarProvider provider, std::optional<std::string_view> account);
std::string calendar_subtitle(std::uint64_t start, std::uint64_t people, std::uint64_t now);
std::vector<std::pair<CalendarProvider, ConnectState>> calendar_accounts_needing_user(shell::App& app);

// The names start-up and the window use.
inline void reset_calendar_prompt_state(shell::App& app) { reset_calendar_notifications(app); }
inline void load_calendar_accounts(shell::App& app) { restore_calendar_accounts(app); }

}  // namespace velto_app_lib::calendar
