#pragma once
// Signing in to a calendar account: the authorization-code grant with PKCE through the system
// browser and a listener on this machine's loopback address, and the refresh of access tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_core/calendar/http.hpp"
#include "velto_core/calendar/provider.hpp"

namespace velto_core::calendar {

struct OAuthProviderConfig {
  std::string auth_url;
  std::string token_url;
  std::vector<std::string> scopes;
  std::vector<std::string> required_scopes;
  std::string client_id;
  std::vector<std::pair<std::string, std::string>> extra_params;
  std::string redirect_host;
  std::optional<std::string> client_secret;
  CalendarProvider provider = CalendarProvider::Google;
};

// The registrations as this build carries them (build settings); none when the client id (or
// Google's client secret) is blank. The endpoint bases can be replaced for tests.
struct OAuthEndpoints {
  std::string google_auth_base = "https://accounts.google.com";
  std::string google_token_base = "https://oauth2.googleapis.com";
  std::string microsoft_base = "https://login.microsoftonline.com";
};
std::optional<OAuthProviderConfig> google_oauth_provider(std::string_view client_id, std::string_view client_secret,
                                                         const OAuthEndpoints& endpoints = {});
std::optional<OAuthProviderConfig> microsoft_oauth_provider(std::string_view client_id,
                                                            const OAuthEndpoints& endpoints = {});
std::optional<OAuthProviderConfig> google_oauth_provider();
std::optional<OAuthProviderConfig> microsoft_oauth_provider();

struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string auth_url;
  std::string token_url;
  std::optional<std::string> redirect_uri;
};
// None when an endpoint or the redirect URI is not an absolute URL.
std::optional<OAuthClient> oauth_client_for(const OAuthProviderConfig& config, std::optional<std::string> redirect_uri);

bool needs_admin_consent(std::string_view error, std::optional<std::string_view> error_description);

// What the listener answers one request with.
struct LoopbackAnswer {
  struct KeepListening {};
  struct Code {
    std::string code;
  };
  struct Error {
    std::string error;
    std::optional<std::string> description;
  };
  std::string status;
  std::string text;
  std::variant<KeepListening, Code, Error> outcome;
};
LoopbackAnswer answer_loopback_request(std::string_view target, std::string_view expected_state);
// The whole HTTP response (head and one-line page) for a status and a sentence.
std::string loopback_response(std::string_view status, std::string_view text);

inline constexpr std::string_view kSignedInText = "Signed in. You can close this tab and go back to Velto.";
inline constexpr std::string_view kNotFinishedText =
    "Sign-in didn't finish. You can close this tab and go back to Velto.";

enum class SignInError : std::uint8_t { TimedOut, Denied, NeedsAdmin, MissingAccess, Failed };
std::string_view to_text(SignInError error);

struct SignInTokens {
  std::string access_token;
  std::string refresh_token;
};

// A listening socket, closed with the object.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// 127.0.0.1 on a port the system picks, and ::1 on the same port when that can be bound.
struct LoopbackListeners {
  Listener v4;
  Listener v6;
  std::uint16_t port = 0;
};
[[nodiscard]] std::expected<LoopbackListeners, std::string> bind_loopback_listeners();

struct SignInRequest {
  LoopbackListeners listeners;
  std::string state;
  std::string pkce_verifier;
  OAuthClient client;
  std::shared_ptr<CalendarHttp> http;
  std::vector<std::string> required_scopes;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// Waits up to 300 s for the browser's redirect, exchanges the code, and answers the browser
// only once the outcome is known.
[[nodiscard]] std::expected<SignInTokens, SignInError> oauth_loopback_exchange(SignInRequest request);

// One prepared attempt: the listeners are bound and the URL for the browser is made.
struct SignInAttempt {
  SignInRequest request;
  std::string authorization_url;
};
// The redirect goes to the registration's host, or to 127.0.0.1 when that host is "localhost"
// and ::1 could not be bound, so a browser that tries ::1 first never waits on a closed port.
[[nodiscard]] std::expected<SignInAttempt, std::string> prepare_sign_in(const OAuthProviderConfig& config,
                                                                      std::shared_ptr<CalendarHttp> http);

// base64url without padding of SHA-256 of the verifier.
std::string pkce_challenge(std::string_view verifier);
std::string base64url(std::string_view bytes);

struct RefreshedToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
};
[[nodiscard]] SyncResult<RefreshedToken> refresh_calendar_token(const CalendarHttp& http,
                                                                const OAuthProviderConfig& config,
                                                                const std::string& refresh_token);

}  // namespace velto_core::calendar
