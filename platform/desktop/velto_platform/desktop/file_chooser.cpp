/*
 * Shows GTK's native save and folder dialogs for callers on other threads and blocks them until
 * the user answers. show() posts the dialog's creation to the window shell and waits on a future;
 * on_response() later reads the choice and fulfils the promise. The two sides share a DialogCall,
 * held by the caller, the posted task and the signal handler. A dismissed dialog is a successful
 * answer with no location, while a refused post or a call on the main loop is an error.
 */
#include "velto_platform/desktop/file_chooser.hpp"

#include <gtk/gtk.h>

#include <future>

namespace velto_platform::desktop {

namespace {

using Answer = ShellResult<std::optional<ChosenLocation>>;

struct DialogCall {
  std::promise<Answer> answer;
};

// Returns null when none of the program's windows is active, and the dialog then opens without a
// parent.
GtkWindow* active_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) found = w;
  }
  g_list_free(windows);
  return found;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes over the heap-allocated shared_ptr made at the signal connection, so it is freed however
  // this function ends.
  std::unique_ptr<std::shared_ptr<DialogCall>> call(static_cast<std::shared_ptr<DialogCall>*>(data));
  std::optional<ChosenLocation> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      ChosenLocation location;
      if (char* uri = g_file_get_uri(file)) {
        location.uri = uri;
        g_free(uri);
      }
      // A location that is not a local file can have no path; then only the URI is filled in.
      if (char* path = g_file_get_path(file)) {
        location.path = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
      chosen = std::move(location);
    }
  }
  (*call)->answer.set_value(std::move(chosen));
  // Drops the reference from gtk_file_chooser_native_new(), which kept the dialog alive while it
  // was open.
  g_object_unref(dialog);
}

class GtkFileDialogs final : public FileChooser {
 public:
  GtkFileDialogs(std::shared_ptr<WindowShell> shell, std::string product_name)
      : shell_(std::move(shell)), product_name_(std::move(product_name)) {}

  Answer save_file(const SaveFileRequest& request) override {
    return show(GTK_FILE_CHOOSER_ACTION_SAVE, "", request.suggested_name, request.filter_name, request.extensions);
  }
  Answer choose_folder(const FolderRequest& request) override {
    return show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request.title, "", "", {});
  }

 private:
  Answer show(GtkFileChooserAction action, std::string title, std::string suggested, std::string filter_name,
              std::vector<std::string> extensions) {
    // The dialog answers on the main loop; waiting for it there would never end.
    if (g_main_context_is_owner(g_main_context_default())) {
      return std::unexpected(std::string("a file dialog cannot wait on the main loop"));
    }
    auto call = std::make_shared<DialogCall>();
    auto answer = call->answer.get_future();
    if (title.empty()) title = product_name_;
    // The task runs later on another thread, so it owns its strings and a share of the call
    // instead of referring to this frame.
    auto posted = shell_->post([call, action, title = std::move(title), suggested = std::move(suggested),
                                filter_name = std::move(filter_name), extensions = std::move(extensions)] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), active_window(), action, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      // Where a user keeps what they write; GTK would start in the program's working folder.
      if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
          documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, documents);
      }
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
      }
      if (!extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, filter_name.c_str());
        // Extensions come without their dot: "csv" becomes the pattern "*.csv".
        for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
      }
      // The signal's data is a plain pointer, so a shared_ptr on the heap carries the share of the
      // call to on_response(), which deletes it.
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<DialogCall>(call));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    if (!posted) return std::unexpected(std::move(posted.error()));
    return answer.get();
  }

  std::shared_ptr<WindowShell> shell_;
  const std::string product_name_;
};

}  // namespace

std::shared_ptr<FileChooser> gtk_file_chooser(std::shared_ptr<WindowShell> shell, std::string product_name) {
  return std::make_shared<GtkFileDialogs>(std::move(shell), std::move(product_name));
}

}  // namespace velto_platform::desktop
