/*
 * Keeps the last noted reason for local cleanup's absence in the shared service and writes a log
 * line only when that reason changes.
 */
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"

#include "velto_app_lib/local_cleanup/log_target.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::local_cleanup {
namespace {

namespace log = velto_base::logging;

}  // namespace

void note_local_cleanup_absence(LocalCleanupService& service, std::optional<std::string> why) {
  {
    velto_base::sync::LockGuard lock(service.absence_lock);
    // Two empty values also compare equal, so clearing an absence that was never noted logs
    // nothing.
    if (service.absence == why) return;
    service.absence = why;
  }
  // The lock is already released here, so the log call reads the caller's own copy and not the
  // guarded field.
  if (why) {
    log::warn(kTarget, "local cleanup cannot run on this machine; dictations are delivered without it",
              {{"reason", *why}});
  } else {
    log::info(kTarget, "local cleanup can run on this machine now");
  }
}

std::optional<std::string> local_cleanup_absence(LocalCleanupService& service) {
  velto_base::sync::LockGuard lock(service.absence_lock);
  return service.absence;
}

}  // namespace velto_app_lib::local_cleanup
