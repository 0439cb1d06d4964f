// The extension WebKit loads into the web process that shows our pages (the shell names its
// folder, GtkShellOptions::web_process_extensions). The web process maps the same graphics
// driver, WebKit and JavaScript engine as the program, and touches most of their code only while
// it starts and draws the first pages; like the program at idle, it hands those pages back to
// the page cache a little after start and then every minute.
#include <webkit2/webkit-web-extension.h>

#include "velto_base/memory/file_pages.hpp"

namespace {

constexpr guint kFirstAfterSeconds = 20;
constexpr guint kEverySeconds = 60;

gboolean drop_pages(gpointer) {
  (void)velto_base::memory::drop_clean_file_pages();
  return G_SOURCE_CONTINUE;
}

gboolean first_drop(gpointer) {
  (void)velto_base::memory::drop_clean_file_pages();
  g_timeout_add_seconds(kEverySeconds, &drop_pages, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_timeout_add_seconds(kFirstAfterSeconds, &first_drop, nullptr);
}
