// The application's own registrations at the two providers come from the build; a build
// without them offers no such calendar.
#include "velto_core/calendar/oauth.hpp"

#ifndef VELTO_GOOGLE_OAUTH_CLIENT_ID
#define VELTO_GOOGLE_OAUTH_CLIENT_ID ""
#endif
#ifndef VELTO_GOOGLE_OAUTH_CLIENT_SECRET
#define VELTO_GOOGLE_OAUTH_CLIENT_SECRET ""
#endif
#ifndef VELTO_MICROSOFT_OAUTH_CLIENT_ID
#define VELTO_MICROSOFT_OAUTH_CLIENT_ID ""
#endif

namespace velto_core::calendar {

std::optional<OAuthProviderConfig> google_oauth_provider() {
  return google_oauth_provider(VELTO_GOOGLE_OAUTH_CLIENT_ID, VELTO_GOOGLE_OAUTH_CLIENT_SECRET);
}

std::optional<OAuthProviderConfig> microsoft_oauth_provider() {
  return microsoft_oauth_provider(VELTO_MICROSOFT_OAUTH_CLIENT_ID);
}

}  // namespace velto_core::calendar
