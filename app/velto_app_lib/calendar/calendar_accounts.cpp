// Connecting and disconnecting calendar accounts, and the choice of their calendars.
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::calendar {

namespace cal = velto_core::calendar;
namespace ks = velto_core::keystore;
using velto_base::sync::LockGuard;

namespace {

constexpr std::string_view kOAuthTarget = "velto_core::calendar::oauth";
// Returned to the caller by connect and by calendar selection while removing_data is set.
constexpr std::string_view kRemoving = "Velto is removing its data.";

// What a finished sign-in hands to save_calendar_account. Nothing in it is stored yet, so dropping
// it leaves the keystore and the settings as they were.
struct SignedIn {
  std::string account;
  std::vector<CalendarEntry> calendars;
  std::string refresh_token;
  std::shared_ptr<cal::CalendarClient> client;
};
using SignInOutcome = std::expected<SignedIn, ConnectState>;

// An early test of whether settings can be written, made before any sign-in or disconnect work
// starts. The guard is dropped on return, so a later edit_accounts can still fail and its callers
// handle that. With no settings state this passes, and edit_accounts is the one to refuse.
std::expected<void, std::string> settings_check(shell::App& app) {
  auto settings = app.states().settings;
  if (!settings) return {};
  auto guard = settings::settings_write_guard(*settings);
  if (!guard) return std::unexpected(std::move(guard.error()));
  return {};
}

// Only the two causes with a state of their own are kept apart; the rest become SignInFailed.
ConnectState state_for_sign_in_error(cal::SignInError error) {
  switch (error) {
    case cal::SignInError::NeedsAdmin: return ConnectState::NeedsAdmin;
    case cal::SignInError::MissingAccess: return ConnectState::MissingAccess;
    default: return ConnectState::SignInFailed;
  }
}

// The same mapping for errors met after the tokens arrived, while reading the account or its
// calendars.
ConnectState state_for_provider_error(const CalendarSyncError& error) {
  switch (error.kind) {
    case CalendarSyncError::Kind::NeedsAdmin: return ConnectState::NeedsAdmin;
    case CalendarSyncError::Kind::MissingAccess: return ConnectState::MissingAccess;
    default: return ConnectState::SignInFailed;
  }
}

// Writes the accounts list through the settings write path; the write path's text on failure.
std::expected<void, std::string> edit_accounts(
    shell::App& app, const std::function<std::expected<void, std::string>(velto_core::config::AppConfig&)>& edit) {
  // The edit can itself refuse by returning an error, as set_calendar_selected does when the
  // provider has no account.
  auto settings = app.states().settings;
  if (!settings) return std::unexpected(std::string("Settings are not available this session."));
  auto saved = settings::change_settings_checked(*settings, edit);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return {};
}

// Runs on the blocking pool once a sign-in has ended, well or badly. The token, the settings and
// the provider entry change under one hold of account_lock, so a disconnect or a selection change,
// which take the same lock, can't fall between them.
void save_calendar_account(shell::App& app, CalendarState& state, CalendarProvider provider, std::uint64_t attempt,
                           SignInOutcome outcome) {
  ConnectState final_state = ConnectState::SignInFailed;
  {
    LockGuard account_lock(state.account_lock);
    // Removal may have begun while the user was signing in, so it is tested again under the lock.
    // An outcome whose attempt can't be claimed is dropped whole: no token, no state change, no
    // event.
    if (state.removing_data.load() || !claim_calendar_sign_in(state, attempt)) return;
    if (!outcome) {
      final_state = outcome.error();
      set_calendar_connect_state(state, provider, final_state);
    } else {
      const auto slot = token_slot(provider);
      auto keys = state.keystore;
      // A reconnect replaces the token of the account already connected; keep it to put back
      // when the new account cannot be saved.
      std::optional<std::string> previous;
      if (keys && slot) {
        if (auto read = keys->keystore_get_secret(*slot); read) previous = std::move(*read);
      }
      // The token goes in before the account is written to the settings. If it can't be stored,
      // the settings stay untouched and the provider shows Reconnect.
      if (!store_calendar_token(state, provider, outcome->refresh_token)) {
        final_state = ConnectState::Reconnect;
        set_calendar_connect_state(state, provider, final_state);
      } else {
        // Selection starts with the primary calendars: of three listed with one primary, one id is
        // saved. A reconnect starts from this too, as the old account entry and its choices are
        // erased below.
        std::vector<std::string> selected;
        for (const auto& c : outcome->calendars) {
          if (c.primary) selected.push_back(c.id);
        }
        auto saved = edit_accounts(app, [&](velto_core::config::AppConfig& c) -> std::expected<void, std::string> {
          // Erasing before adding keeps one account per provider.
          std::erase_if(c.calendar_accounts, [&](const auto& a) { return a.provider == provider; });
          c.calendar_accounts.push_back({provider, outcome->account, selected});
          return {};
        });
        if (!saved) {
          velto_base::logging::warn(kTarget, "calendar account not saved", {{"error", saved.error()}});
          // The settings write failed, so the token just stored has no saved account to belong to.
          // The earlier token is written back, or the slot is cleared when none was read.
          if (keys && slot) {
            if (previous) {
              (void)keys->keystore_set_secret(*slot, *previous);
            } else {
              (void)keys->keystore_clear_secret(*slot);
            }
          }
          final_state = ConnectState::SignInFailed;
          set_calendar_connect_state(state, provider, final_state);
        } else {
          // The calendars can be moved out now because their ids were already copied into
          // selected. The entry goes in before the fetch is requested, so the new client is in
          // place when that fetch starts.
          CalendarProviderEntry entry;
          entry.state = ConnectState::Connected;
          entry.listed_calendars = std::move(outcome->calendars);
          entry.provider_client = std::move(outcome->client);
          put_provider_entry(state, provider, std::move(entry));
          final_state = ConnectState::Connected;
          request_calendar_fetch(app, state, provider);
        }
      }
    }
    velto_base::logging::info(kTarget, "calendar connect finished",
                              {{"provider", provider_name(provider)}, {"state", wire_name(final_state)}});
    record_calendar_connection(app, provider, final_state);
    if (final_state == ConnectState::Connected) {
      // Handed to the pool rather than run here, where account_lock is still held.
      app.runtime().spawn_blocking("calendar notifications reset", [&app] { reset_calendar_notifications(app); });
    }
  }
  // Sent after account_lock is released, for failures as well as successes.
  emit_calendar_facts_changed(app);
}

// Blocks until the loopback exchange ends, then asks the provider for the account and its
// calendars. It is called with no lock held, so cancelling or disconnecting stays possible during
// the wait. The first step to fail decides the ConnectState returned.
SignInOutcome sign_in_account(CalendarState& state, const cal::OAuthProviderConfig& config, cal::SignInRequest request) {
  const CalendarProvider provider = config.provider;
  auto tokens = cal::oauth_loopback_exchange(std::move(request));
  if (!tokens) {
    velto_base::logging::warn(kOAuthTarget, "calendar sign-in did not finish",
                              {{"provider", provider_name(provider)}, {"error", cal::to_text(tokens.error())}});
    return std::unexpected(state_for_sign_in_error(tokens.error()));
  }
  velto_base::logging::info(kOAuthTarget, "calendar signed in", {{"provider", provider_name(provider)}});
  // An exchange that brings no refresh token counts as failed, since that token is what
  // save_calendar_account stores.
  if (!state.http_client || tokens->refresh_token.empty() || !state.make_provider_client) {
    return std::unexpected(ConnectState::SignInFailed);
  }
  auto client = state.make_provider_client(state.http_client, config, tokens->refresh_token, tokens->access_token);
  if (!client) return std::unexpected(ConnectState::SignInFailed);
  auto account = client->account();
  if (!account) return std::unexpected(state_for_provider_error(account.error()));
  auto calendars = client->calendars();
  if (!calendars) return std::unexpected(state_for_provider_error(calendars.error()));
  return SignedIn{std::move(*account), std::move(*calendars), std::move(tokens->refresh_token), std::move(client)};
}

std::expected<void, std::string> open_sign_in_page(shell::App& app, CalendarState& state, const std::string& url) {
  // An open_url set on the state takes precedence over the desktop's opener.
  if (state.open_url) return state.open_url(url);
  if (!app.services().opener) return std::unexpected(std::string("This desktop cannot open a web page."));
  return app.services().opener->open_url(url);
}

// Sets and records the failure but sends no event; the callers emit one afterwards.
void sign_in_failed(shell::App& app, CalendarState& state, CalendarProvider provider) {
  set_calendar_connect_state(state, provider, ConnectState::SignInFailed);
  record_calendar_connection(app, provider, ConnectState::SignInFailed);
}

}  // namespace

// Starts a sign-in and returns without waiting for it: the facts usually still show SigningIn, and
// the outcome arrives later through save_calendar_account. Errors are returned only for refusals
// before the attempt; later failures appear as the provider's state in the facts.
std::expected<CalendarFacts, std::string> connect_calendar(shell::App& app, CalendarProvider provider) {
  if (auto ok = settings_check(app); !ok) return std::unexpected(std::move(ok.error()));
  auto state_ptr = app.states().calendar;
  if (!state_ptr) return std::unexpected(std::string("This calendar is not available in this build."));
  auto& state = *state_ptr;
  if (state.removing_data.load()) return std::unexpected(std::string(kRemoving));
  const auto config = oauth_config_for(state, provider);
  if (!config) return std::unexpected(std::string("This calendar is not available in this build."));

  std::optional<cal::SignInAttempt> prepared;
  if (state.http_client) {
    auto attempt = cal::prepare_sign_in(*config, state.http_client);
    if (attempt) prepared = std::move(*attempt);
  }
  if (!prepared) {
    sign_in_failed(app, state, provider);
  } else {
    // Taken out first because the page is opened after sign_in_lock is released.
    std::string url = std::move(prepared->authorization_url);
    {
      // Held from ending the old attempt until the new slot is filled, so no other holder of this
      // lock sees the change half done.
      LockGuard lock(state.sign_in_lock);
      if (state.sign_in_attempt) {
        if (state.sign_in_attempt->handle) state.sign_in_attempt->handle->abort();
        // One attempt exists at a time, across providers: starting Microsoft while Google is open
        // marks Google as failed. This must come before SigningIn is set below, or a second try
        // with the same provider would end up showing SignInFailed.
        set_calendar_connect_state(state, state.sign_in_attempt->provider, ConnectState::SignInFailed);
        state.sign_in_attempt.reset();
      }
      // fetch_add gives the value before the addition, so a counter at 4 makes this attempt 5. The
      // number lets the job claim its own attempt and not a later one.
      const std::uint64_t number = state.attempt_counter.fetch_add(1) + 1;
      set_calendar_connect_state(state, provider, ConnectState::SigningIn);
      // The descriptors must be read before the request that owns the listeners is moved away on
      // the next line.
      auto handle = std::make_shared<SignInAbort>(prepared->request.listeners.v4.fd(), prepared->request.listeners.v6.fd());
      auto request = std::make_shared<cal::SignInRequest>(std::move(prepared->request));
      request->clock = &app.clock();
      // Capturing state_ptr by value keeps the calendar state alive during the sign-in; app is
      // held by reference and has to outlive the job.
      app.runtime().spawn_blocking("calendar sign-in", [&app, state_ptr, config = *config, request, number, provider] {
        auto outcome = sign_in_account(*state_ptr, config, std::move(*request));
        save_calendar_account(app, *state_ptr, provider, number, std::move(outcome));
      });
      state.sign_in_attempt = SignInAttemptSlot{std::move(handle), number, provider};
    }
    if (auto opened = open_sign_in_page(app, state, url); !opened) {
      velto_base::logging::warn(kTarget, "could not open the sign-in page", {{"error", opened.error()}});
      // The failure is recorded only if the abort reports that it ended an attempt; otherwise this
      // path leaves the state alone.
      if (abort_calendar_sign_in(state, provider)) sign_in_failed(app, state, provider);
    }
  }
  emit_calendar_facts_changed(app);
  return calendar_facts(app);
}

CalendarFacts cancel_calendar_connect(shell::App& app) {
  if (auto state = app.states().calendar) {
    // No provider is named, so the call hands back the one whose attempt it ended. With nothing to
    // cancel, no event is sent and the current facts are returned.
    if (auto provider = abort_calendar_sign_in(*state, std::nullopt)) {
      sign_in_failed(app, *state, *provider);
      emit_calendar_facts_changed(app);
    }
  }
  return calendar_facts(app);
}

std::expected<CalendarFacts, std::string> disconnect_calendar(shell::App& app, CalendarProvider provider) {
  if (auto ok = settings_check(app); !ok) return std::unexpected(std::move(ok.error()));
  auto state = app.states().calendar;
  if (state) {
    // Held through the whole disconnect, so a sign-in that is just finishing can't store its token
    // or account between these steps.
    LockGuard account_lock(state->account_lock);
    (void)abort_calendar_sign_in(*state, provider);
    std::optional<ShownPrompt> withdrawn;
    {
      LockGuard lock(state->prompt_lock);
      if (state->prompt && state->prompt->invite.provider == provider) {
        withdrawn = std::move(state->prompt);
        // Moving from an optional leaves it engaged, so without this reset the state would still
        // seem to hold a prompt. The withdrawal is finished after prompt_lock is released.
        state->prompt.reset();
      }
    }
    finish_prompt_withdrawal(app, std::move(withdrawn));
    if (const auto slot = token_slot(provider)) {
      auto keys = state->keystore;
      // A token that can't be cleared is logged and does not stop the disconnect.
      if (!keys || !keys->keystore_clear_secret(*slot)) {
        velto_base::logging::warn(kTarget, "calendar token not cleared", {{"slot", ks::slot_entry_name(*slot)}});
      }
    }
    auto saved = edit_accounts(app, [&](velto_core::config::AppConfig& c) -> std::expected<void, std::string> {
      std::erase_if(c.calendar_accounts, [&](const auto& a) { return a.provider == provider; });
      return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Taken inside account_lock and held just for the erase.
    LockGuard lock(state->providers_lock);
    state->providers.erase(provider);
  }
  velto_base::logging::info(kTarget, "calendar disconnected", {{"provider", provider_name(provider)}});
  record_calendar_connection(app, provider, ConnectState::NotConnected);
  emit_calendar_facts_changed(app);
  return calendar_facts(app);
}

std::expected<CalendarFacts, std::string> set_calendar_selected(shell::App& app, CalendarProvider provider,
                                                              const std::string& calendar_id, bool on) {
  auto state = app.states().calendar;
  if (!state) return std::unexpected(std::string("This calendar is not connected."));
  {
    LockGuard account_lock(state->account_lock);
    if (state->removing_data.load()) return std::unexpected(std::string(kRemoving));
    // Checked only when switching on, so a calendar that the provider no longer lists can still be
    // switched off.
    if (on && !calendar_is_listed(*state, provider, calendar_id)) {
      return std::unexpected(std::string("That calendar is no longer listed."));
    }
    auto saved = edit_accounts(app, [&](velto_core::config::AppConfig& c) -> std::expected<void, std::string> {
      for (auto& a : c.calendar_accounts) {
        if (a.provider != provider) continue;
        // Removing the id first keeps it from appearing twice: switching on a when the list is a,
        // b gives b, a.
        std::erase(a.calendars, calendar_id);
        if (on) a.calendars.push_back(calendar_id);
        return {};
      }
      // Reached when no saved account matches the provider; the text goes back to the caller
      // through edit_accounts.
      return std::unexpected(std::string("This calendar is not connected."));
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
  }
  request_calendar_fetch(app, *state, provider);
  emit_calendar_facts_changed(app);
  return calendar_facts(app);
}

}  // namespace velto_app_lib::calendar
