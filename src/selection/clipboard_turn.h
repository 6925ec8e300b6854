// The clipboard is one for the whole desktop: what kivo does with it (a capture's copy, a paste, a copied
// answer) takes turns, and what kivo still keeps on it when it ends goes to the clipboard manager.
#pragma once

#include <mutex>

namespace kivo {

class App;

// Held, on the blocking thread, for the whole of one piece of clipboard work, so that one piece never
// saves or puts back the clipboard in the middle of another.
std::mutex& clipboard_turn();

// As the program ends: the text kivo keeps on the clipboard (a copied answer, or the user's own text put
// back after a capture or a paste) is handed to the desktop's clipboard manager. Without one that takes
// it, the text ends with kivo, and a "[selection]" line says so.
void keep_clipboard_after_exit(App& app);

}  // namespace kivo
