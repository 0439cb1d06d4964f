#pragma once
// The meeting side's services as the running application gives them: the program's services,
// notices, the tray and the key store.
#include <memory>

#include "velto_app_lib/meeting/state/app_services.hpp"

namespace velto_app_lib::meeting::library {

std::shared_ptr<const meeting::MeetingAppServices> application_meeting_services(shell::App& app);

}  // namespace velto_app_lib::meeting::library
