/*
 * Shows GTK's file chooser without blocking and passes the answer to a callback once. The callback
 * lives on the heap as data of the signal connection: a response moves it out and runs it, and the
 * connection's destroy notify frees it, reporting a cancel if no response came first.
 */
#include "shell/gtk/dialogs.h"

#include <gtk/gtk.h>

namespace kivo {

void choose_paths(GtkWindow* parent, const ChooserOptions& options,
                  std::function<void(std::optional<std::vector<std::string>>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(options.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (options.default_path) {
    // A folder chooser takes the path as its folder without a check; a file chooser opens an
    // existing folder, or else preselects the path as a file.
    if (options.directory || g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
    }
  }
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto& callback = *static_cast<Done*>(data);
        std::optional<std::vector<std::string>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          chosen.emplace();
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self));
          for (GSList* item = files; item != nullptr; item = item->next) {
            chosen->emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
          }
          g_slist_free(files);
          // An accepted but empty choice counts as cancelled, so callers may take front() of the
          // list.
          if (chosen->empty()) chosen.reset();
        }
        Done finished = std::move(callback);
        // Emptied explicitly, as a moved-from function has no specified state: the destroy notify
        // would otherwise answer a second time. The callback runs last, with the dialog already
        // destroyed.
        callback = nullptr;
        gtk_widget_destroy(GTK_WIDGET(self));
        if (finished) finished(std::move(chosen));
      }),
      new Done(std::move(done)),
      [](gpointer data, GClosure*) {
        // Destroyed without an answer (its parent went away): that counts as cancelled.
        auto* callback = static_cast<Done*>(data);
        if (*callback) (*callback)(std::nullopt);
        delete callback;
      },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace kivo
