// The file and folder chooser (a GTK file chooser dialog, modal to its parent window).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace kivo {

struct ChooserOptions {
  std::string title;
  bool directory = false;  // folders instead of files
  bool multiple = false;
  std::optional<std::string> default_path;
};

// Shows the chooser; `done` runs on the main thread with the chosen paths, or nothing when cancelled.
void choose_paths(GtkWindow* parent, const ChooserOptions& options,
                  std::function<void(std::optional<std::vector<std::string>>)> done);

}  // namespace kivo
