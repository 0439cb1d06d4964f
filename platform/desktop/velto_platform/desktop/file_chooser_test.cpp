// The GTK file dialogs on a private X server: a caller off the main loop waits for the user's
// answer, which the test gives through the dialog itself.
#include "velto_platform/desktop/file_chooser.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/testing/private_x.hpp"

namespace velto_platform::desktop {
namespace {

// A shell that only runs posted jobs on the GTK main loop.
class PostingShell final : public WindowShell {
 public:
  ShellResult<std::shared_ptr<Window>> create_window(const WindowOptions&) override { return std::unexpected(std::string("none")); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  ShellResult<std::vector<Monitor>> monitors() override { return std::vector<Monitor>{}; }
  ShellResult<std::optional<Monitor>> primary_monitor() override { return std::nullopt; }
  ShellResult<std::optional<Monitor>> monitor_from_point(double, double) override { return std::nullopt; }
  ShellResult<PhysicalPosition> cursor_position() override { return PhysicalPosition{}; }
  ShellResult<void> post(std::function<void()> job) override {
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
          (*f)();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)));
    return {};
  }
  ShellResult<void> emit(std::string_view, std::string_view) override { return {}; }
  void exit(int) override {}
  void ask(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view, std::function<void(bool)>) override {}
};

GtkFileChooserDialog* open_dialog() {
  GtkFileChooserDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_FILE_CHOOSER_DIALOG(l->data);
  }
  g_list_free(windows);
  return found;
}

// A picture of the dialog beside the test program, to look at.
void screenshot(GtkFileChooserDialog* d, const char* name) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(d));
  if (!w) return;
  GdkPixbuf* pix = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (!pix) return;
  const auto file = std::filesystem::current_path() / (std::string(name) + ".png");
  gdk_pixbuf_save(pix, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pix);
}

// As a user would: move the dialog to `folder` and let it settle there (taking its picture), then
// press its accept button, having typed `name` when there is one. The folder change ends on the main loop, which runs until the dialog
// says it has changed folder (bounded by a timeout source, so a change that never comes fails).
void press_accept_in(GtkFileChooserDialog* d, const std::filesystem::path& folder, const char* picture, const char* name = nullptr) {
  auto* fc = GTK_FILE_CHOOSER(d);
  bool changed = false;
  const gulong handler = g_signal_connect(fc, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser*, gpointer flag) {
                                            *static_cast<bool*>(flag) = true;
                                          }),
                                          &changed);
  bool expired = false;
  const guint timeout = g_timeout_add_seconds(20, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &expired);
  gtk_file_chooser_set_current_folder(fc, folder.c_str());
  const auto settled = [&] {
    char* now = gtk_file_chooser_get_current_folder(fc);
    const bool there = changed && now && folder == now;
    g_free(now);
    return there;
  };
  while (!settled() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timeout);
  g_signal_handler_disconnect(fc, handler);
  ASSERT_TRUE(settled()) << "the dialog never settled on " << folder;
  if (name) gtk_file_chooser_set_current_name(fc, name);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  screenshot(d, picture);
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(accept, nullptr);
  gtk_button_clicked(GTK_BUTTON(accept));
}

// Runs the loop until the dialog is up, lets `answer` act on it, then until the caller has its answer.
using Answer = ShellResult<std::optional<ChosenLocation>>;

Answer answered(std::future<Answer> result, const std::function<void(GtkFileChooserDialog*)>& answer) {
  GtkFileChooserDialog* dialog = nullptr;
  for (int i = 0; i < 20000 && !(dialog = open_dialog()); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!dialog) {
    std::fprintf(stderr, "no dialog came up\n");
    std::abort();
  }
  if (dialog) answer(dialog);
  for (int i = 0; i < 20000 && result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::fprintf(stderr, "the caller got no answer\n");
    std::abort();
  }
  return result.get();
}

TEST(GtkFileChooser, SaveAndFolderDialogsAnswerTheirCaller) {
  velto_base::testing::TempDir dir;
  // The user's documents folder, as their desktop names it (read before GTK starts).
  const auto documents = dir.path() / "My Documents";
  std::filesystem::create_directories(dir.path() / "config");
  std::filesystem::create_directories(documents);
  { std::ofstream(dir.path() / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents.string() << "\"\n"; }
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  g_reload_user_special_dirs_cache();
  testing::PrivateX x("1280x1024x24");
  ASSERT_TRUE(x.up());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto chooser = gtk_file_chooser(std::make_shared<PostingShell>(), "Velto");

  // Saving: the dialog, titled with the product's name, starts in the documents folder,
  // suggests the name and offers the filter; the user picks a place.
  auto saved = answered(std::async(std::launch::async, [&] { return chooser->save_file({"Meeting notes.md", "Markdown", {"md"}}); }),
                        [&](GtkFileChooserDialog* d) {
                          auto* fc = GTK_FILE_CHOOSER(d);
                          EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Velto");
                          char* start = nullptr;
                          for (int i = 0; i < 5000 && !start; ++i) {
                            g_main_context_iteration(nullptr, FALSE);
                            start = gtk_file_chooser_get_current_folder(fc);
                          }
                          EXPECT_EQ(std::string(start ? start : ""), documents.string());
                          g_free(start);
                          EXPECT_STREQ(gtk_file_chooser_get_current_name(fc), "Meeting notes.md");
                          GtkFileFilter* filter = gtk_file_chooser_get_filter(fc);
                          ASSERT_NE(filter, nullptr);
                          EXPECT_STREQ(gtk_file_filter_get_name(filter), "Markdown");
                          press_accept_in(d, dir.path(), "file_chooser_save", "Week 3.md");
                        });
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(*saved);
  EXPECT_EQ((*saved)->path, dir.path() / "Week 3.md");
  EXPECT_TRUE((*saved)->uri.starts_with("file://")) << (*saved)->uri;

  // Closed without a choice.
  auto cancelled = answered(std::async(std::launch::async, [&] { return chooser->save_file({"Meeting notes.md", "Markdown", {"md"}}); }),
                            [](GtkFileChooserDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(*cancelled);

  // A folder, under the title asked for.
  std::filesystem::create_directory(dir.path() / "Apollo");
  auto folder = answered(std::async(std::launch::async, [&] { return chooser->choose_folder({"Choose a folder for Apollo"}); }),
                         [&](GtkFileChooserDialog* d) {
                           EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Choose a folder for Apollo");
                           press_accept_in(d, dir.path() / "Apollo", "file_chooser_folder");
                         });
  ASSERT_TRUE(folder) << folder.error();
  ASSERT_TRUE(*folder);
  ASSERT_TRUE((*folder)->path);
  EXPECT_EQ((*folder)->path->filename(), "Apollo");
}

}  // namespace
}  // namespace velto_platform::desktop
