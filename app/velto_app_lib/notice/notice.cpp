/*
 * Shows desktop notices and routes clicks on them back into the application. post_notice queues a
 * job that calls show_notice, which picks the identity with notice_app_id and hands the notice to
 * the notifier. A click comes back through on_notice_click, which moves to the main loop before it
 * opens anything. Failures end in the log and are not returned to the caller of post_notice.
 */
#include "velto_app_lib/notice/notice.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::notice {

namespace {
constexpr const char* kDevelopmentId = "ai.velto.app.dev";
constexpr const char* kTarget = "velto_app::notice";
}  // namespace

// Compares the last folders of the program's path, whole names only. For
// /src/build/release/app/velto the folder ends in build, release, app, so the development identity
// is returned; /usr/bin/velto matches no tail and gets the application's. A path without a folder
// also counts as development.
std::string notice_app_id(const std::filesystem::path& program) {
  if (program.empty() || !program.has_parent_path()) return kDevelopmentId;
  const std::filesystem::path dir = program.parent_path();
  std::vector<std::string> parts;
  for (const auto& c : dir) parts.push_back(c.string());
  // Our own build trees (build/release/app, build/asan/app) and a target/<kind> folder.
  auto ends_with = [&](std::initializer_list<const char*> tail) {
    // Without this check the unsigned subtraction below would wrap around for a path shorter than
    // the tail.
    if (parts.size() < tail.size()) return false;
    std::size_t i = parts.size() - tail.size();
    for (const char* t : tail) {
      if (parts[i++] != t) return false;
    }
    return true;
  };
  if (ends_with({"target", "debug"}) || ends_with({"target", "release"}) || ends_with({"build", "release", "app"}) ||
      ends_with({"build", "asan", "app"})) {
    return kDevelopmentId;
  }
  return std::string(context::kIdentifier);
}

std::expected<void, velto_platform::desktop::NoticeError> show_notice(shell::App& app, std::string title,
                                                                      std::string body, std::optional<AppPage> page) {
  velto_platform::desktop::NoticeActivated on_click;
  // Without a page on_click stays empty, so the notice carries no click action.
  if (page) {
    on_click = [&app, p = *page](std::string_view) { on_notice_click(app, p); };
  }
  velto_platform::desktop::OsNotice n{std::move(title), std::move(body), std::nullopt, std::nullopt};
  // A missing notifier is reported as Unsupported, which post_notice treats as a skip and not as a
  // failure.
  if (!app.services().notifier) {
    return std::unexpected(velto_platform::desktop::NoticeError{velto_platform::desktop::NoticeError::Kind::Unsupported, {}});
  }
  return app.services().notifier->show(n, notice_app_id(app.paths().program), std::move(on_click));
}

std::optional<std::filesystem::path> notice_image_path(const std::filesystem::path& resource_dir,
                                                       std::string_view file_name) {
  // An empty folder would turn the path into a relative one, looked up in the working directory.
  if (resource_dir.empty()) return std::nullopt;
  std::filesystem::path p = resource_dir / "icons" / std::string(file_name);
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a link and report its target as a regular
  // file.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return p;
}

void open_notice_page(shell::App& app, AppPage page) {
  if (auto r = window_lifecycle::show_main_window(app, page); !r) {
    velto_base::logging::warn(kTarget, "a notice click could not open its page",
                              {{"err", r.error()}, {"page", records::choice_name(page)}});
  }
}

void on_notice_click(shell::App& app, ClickPayload payload) {
  // The job runs later, so it owns the payload, but it holds the application by reference, which
  // must still exist then.
  auto posted = app.shell().post([&app, payload = std::move(payload)] {
    if (std::holds_alternative<WhatsNew>(payload)) {
      updater::open_whats_new(app);
    } else if (auto* page = std::get_if<AppPage>(&payload)) {
      open_notice_page(app, *page);
    } else {
      // The string is the only alternative left here. A new alternative in ClickPayload needs its
      // own branch above, or std::get throws.
      calendar::on_calendar_prompt_click(app, std::get<std::string>(payload));
    }
  });
  if (!posted) velto_base::logging::warn(kTarget, "a notice click could not reach the main thread", {{"err", posted.error()}});
}

void post_notice(shell::App& app, std::string_view trace_id, std::string_view title, std::string_view body,
                 std::optional<AppPage> page, std::string_view notice_id) {
  // The views are copied into strings because the caller's text may be gone when the job runs.
  app.process().notices.post(
      app.runtime(), [&app, trace = std::string(trace_id), t = std::string(title), b = std::string(body), page,
                      id = std::string(notice_id)] {
        auto r = show_notice(app, t, b, page);
        if (r) return;
        using Kind = velto_platform::desktop::NoticeError::Kind;
        // A desktop that cannot or may not show notices is an expected state: it is logged at
        // debug level and leaves failed_notices unchanged.
        if (r.error().kind == Kind::Unsupported || r.error().kind == Kind::NotAllowed) {
          velto_base::logging::debug(kTarget, fmt::format("skipped the {} notification", id),
                                     {{"trace_id", trace}, {"err", r.error().message()}});
          return;
        }
        app.process().failed_notices.fetch_add(1);
        velto_base::logging::warn(kTarget, fmt::format("failed to show the {} notification", id),
                                  {{"trace_id", trace}, {"err", r.error().message()}});
      });
}


}  // namespace velto_app_lib::notice
