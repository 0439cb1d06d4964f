#pragma once
// The Google Calendar v3 and Microsoft Graph v1.0 clients of one connected account.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_core/calendar/http.hpp"
#include "velto_core/calendar/oauth.hpp"
#include "velto_core/calendar/provider.hpp"

namespace velto_core::calendar {

inline constexpr std::string_view kGoogleApiBase = "https://www.googleapis.com/calendar/v3";
inline constexpr std::string_view kGraphApiBase = "https://graph.microsoft.com/v1.0";

// At most this many pages of one list and events of one calendar: a server that never stops
// paging ends the call as malformed instead of holding a sync for ever.
inline constexpr std::size_t kMaxPages = 200;
inline constexpr std::size_t kMaxEventsPerCalendar = 20'000;

std::shared_ptr<CalendarClient> google_calendar_new(std::shared_ptr<CalendarHttp> http, OAuthProviderConfig registration,
                                                    std::string refresh_token, std::optional<std::string> access_token,
                                                    std::string api_base = std::string(kGoogleApiBase));

// Waits the given time before a resend; false when the wait was cut short (the call then ends).
// The caller owns the waiting (a timer of its runtime); without one a short Retry-After is
// handed back as Offline like a long one.
using RetryWait = std::function<bool(std::chrono::seconds)>;

std::shared_ptr<CalendarClient> microsoft_calendar_new(std::shared_ptr<CalendarHttp> http,
                                                       OAuthProviderConfig registration, std::string refresh_token,
                                                       std::optional<std::string> access_token,
                                                       std::string api_base = std::string(kGraphApiBase),
                                                       RetryWait wait = {});

// An Authorization-free URL: the base, each segment escaped as one path segment, then the query.
std::string build_api_url(std::string_view base, std::initializer_list<std::string_view> segments,
                          const std::vector<std::pair<std::string, std::string>>& query);

InviteResponse graph_invite_response(const std::optional<std::string>& response);

}  // namespace velto_core::calendar
