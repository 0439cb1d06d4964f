/*
 * Gives the notice and sleep-watch errors their readable text: a fixed sentence where the kind
 * says it all, and the error's own stored text for Failed.
 */
#include "velto_platform/desktop/notifier.hpp"
#include "velto_platform/desktop/sleep_watch.hpp"

namespace velto_platform::desktop {

std::string NoticeError::message() const {
  switch (kind) {
    case Kind::Unsupported: return "OS notices are not supported in this build";
    case Kind::NotAllowed: return "notifications are not allowed for this app";
    case Kind::Failed: return text;
  }
  // A kind that matches no case falls back to the stored text, as Failed does.
  return text;
}

std::string SleepWatchError::message() const {
  switch (kind) {
    case Kind::Unsupported: return "sleep notifications are not supported in this build";
    case Kind::AlreadyWatched: return "sleep notifications are already watched";
    case Kind::Failed: return text;
  }
  return text;
}

}  // namespace velto_platform::desktop
