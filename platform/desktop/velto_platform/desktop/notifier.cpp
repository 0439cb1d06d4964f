#include "velto_platform/desktop/notifier.hpp"

#include <glib.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <map>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::desktop {

std::string notice_text(std::string_view text, std::size_t max_chars) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string cut = valid;
  g_free(valid);
  if (static_cast<std::size_t>(g_utf8_strlen(cut.c_str(), -1)) > max_chars) {
    const gchar* end = g_utf8_offset_to_pointer(cut.c_str(), static_cast<glong>(max_chars - 1));
    cut.resize(static_cast<std::size_t>(end - cut.c_str()));
    cut += "\u2026";
  }
  return cut;
}

std::string notice_markup_text(std::string_view text, std::size_t max_chars) {
  gchar* escaped = g_markup_escape_text(notice_text(text, max_chars).c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

namespace {

struct Activation {
  NoticeActivated callback;
};

void on_action(NotifyNotification*, char* action, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  if (a->callback) a->callback(action ? action : "");
}

void free_activation(gpointer data) { delete static_cast<Activation*>(data); }

void on_closed(NotifyNotification* n, gpointer) { g_object_unref(n); }

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  std::expected<void, NoticeError> show(const OsNotice& notice, std::string_view app_id,
                                        NoticeActivated on_activated) override {
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
      return std::unexpected(NoticeError{NoticeError::Kind::Unsupported, {}});
    }
    bool actions = false;
    bool markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next) {
      if (g_strcmp0(static_cast<const char*>(c->data), "actions") == 0) actions = true;
      if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    }
    g_list_free_full(caps, g_free);

    // Titles and bodies carry outside text (meeting and calendar titles), cut to a sane
    // length. Servers read markup in the body alone, and only those that say so: escaping
    // anything else would show the escapes.
    std::string title = notice_text(notice.title, kNoticeTitleMax);
    std::string body = markup ? notice_markup_text(notice.body, kNoticeBodyMax) : notice_text(notice.body, kNoticeBodyMax);
    std::string icon = notice.image ? notice.image->string() : std::string();
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str());
    // The server shows the product's name; the id ties the notice to the program's desktop entry.
    notify_notification_set_app_name(n, app_name_.c_str());
    notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(std::string(app_id).c_str()));
    if (on_activated && actions) {
      notify_notification_add_action(n, "default", "Open", on_action, new Activation{on_activated}, free_activation);
      if (notice.action_label) {
        notify_notification_add_action(n, "open", notice.action_label->c_str(), on_action, new Activation{on_activated},
                                       free_activation);
      }
    }
    // A tagged notice replaces the server's earlier one of that tag, by its id.
    if (notice.tag) {
      velto_base::sync::LockGuard lock(mutex_);
      if (auto it = tag_ids_.find(*notice.tag); it != tag_ids_.end()) g_object_set(n, "id", it->second, nullptr);
    }
    // The notification object must live until the server closes it, for its actions.
    g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
      std::string text = err ? err->message : "the notification server refused the notice";
      g_clear_error(&err);
      g_object_unref(n);
      return std::unexpected(NoticeError{NoticeError::Kind::Failed, "notification error: " + text});
    }
    if (notice.tag) {
      gint id = 0;
      g_object_get(n, "id", &id, nullptr);
      velto_base::sync::LockGuard lock(mutex_);
      tag_ids_[*notice.tag] = id;
    }
    return {};
  }

 private:
  std::string app_name_;
  velto_base::sync::Mutex mutex_;
  // The server's id of the latest notice of each tag.
  std::map<std::string, gint> tag_ids_ VELTO_GUARDED_BY(mutex_);
};

}  // namespace

std::unique_ptr<Notifier> libnotify_notifier(std::string_view app_name) {
  return std::make_unique<LibnotifyNotifier>(std::string(app_name));
}

}  // namespace velto_platform::desktop
