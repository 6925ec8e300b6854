/*
 * Carries out the tools that the agent loop does not send through its approval step. The loop asks
 * is_own_tool first and, on a match, calls run_own_tool, which picks the handler by name. Since no
 * approval question is asked on this path, each handler checks its own arguments, and open_path
 * also holds its target to the allowed roots. Work that may block goes to the blocking pool, while
 * the desktop and browser tools are handed to functions registered as app state.
 */
#include "agent/own_tools.h"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "agent/hand_offs.h"
#include "agent/skills.h"
#include "agent/tools/launch.h"
#include "agent/tools/tool_args.h"
#include "backend/records.h"
#include "backend/requests.h"
#include "context/app.h"
#include "platform/platform.h"
#include "runtime/blocking.h"
#include "settings/folders.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Keep these names in step with the branches of run_own_tool: a name listed only here ends there
// as an unknown tool, and one missing here is never sent there by the loop.
constexpr std::array<std::string_view, 6> kOwnTools{"open_app",    "open_path",       "load_skill",
                                                    "save_memory", "control_desktop", "control_browser"};

// True when `path`, with its "." and ".." resolved by text alone, begins with the components of a root.
bool lexically_inside(const fs::path& path, const AllowedRoots& roots) {
  // With the root /home/u/docs, the path /home/u/docs/../x becomes /home/u/x and is refused. With
  // no roots, every path is refused.
  const fs::path normal = path.lexically_normal();
  for (const fs::path& root : roots) {
    if (path_starts_with(normal, root.lexically_normal())) return true;
  }
  return false;
}

Error outside_error(std::string_view path, const AllowedRoots& roots) {
  std::string shown;
  for (const fs::path& root : roots) {
    if (!shown.empty()) shown += ", ";
    shown += display_path(root);
  }
  return make_error("'{}' is outside the allowed folders — open_path only opens files inside {}", path,
                    shown);
}

}  // namespace

// A Platform registered as app state takes precedence over the host's, so a caller can be given
// another one.
std::shared_ptr<Platform> platform_of(const App& app) {
  if (auto platform = app.state<Platform>()) return platform;
  return host_platform();
}

bool is_own_tool(std::string_view name) {
  for (std::string_view tool : kOwnTools)
    if (tool == name) return true;
  return false;
}

Task<Result<Json>> run_own_tool(App& app, std::string name, OwnToolCall call, BrowserUseCounts& counts) {
  if (name == "open_app") co_return co_await open_app(app, std::move(call.args));
  if (name == "open_path") co_return co_await open_path(app, std::move(call.args), std::move(call.roots));
  if (name == "load_skill") co_return load_skill(call.args);
  if (name == "save_memory") co_return co_await save_memory(app, std::move(call.args));
  if (name == "control_desktop" || name == "control_browser") {
    // Held in a local so that the functions stay alive while the hand-off is awaited. Only the
    // browser one receives the counts, which belong to the loop and must outlive this call.
    const auto hand_offs = app.state<HandOffs>();
    if (!hand_offs) co_return make_error("{} is not available", name);
    if (name == "control_desktop") co_return co_await hand_offs->control_desktop(app, std::move(call));
    co_return co_await hand_offs->control_browser(app, std::move(call), counts);
  }
  co_return make_error("unknown tool: {}", name);
}

Task<Result<Json>> open_app(App& app, Json args) {
  std::string name = str_arg_or_empty(args, "app");
  // Trimming serves only this check; the name is passed on with its white space as received.
  if (unicode_trim(name).empty()) co_return Error("open_app requires a non-empty 'app'");
  auto platform = platform_of(app);
  // Blocking bodies are named before they are awaited: g++ 12 mishandles a capturing lambda temporary
  // inside a co_await expression (its captures are freed twice).
  auto launch = [platform, app_name = std::move(name)]() mutable {
    return open_app_blocking(*platform, std::move(app_name));
  };
  KIVO_CO_TRY_STATUS(co_await run_blocking(std::move(launch)));
  co_return Json{{"launched", true}};
}

Task<Result<Json>> open_path(App& app, Json args, AllowedRoots roots) {
  const std::string path(unicode_trim(str_arg_or_empty(args, "path")));
  if (path.empty()) co_return Error("open_path requires a non-empty 'path'");
  if (!lexically_inside(fs::path(path), roots)) co_return outside_error(path, roots);
  // The path as written may still lead outside through a link; what is opened is where it really leads.
  auto resolved = ensure_in_allowed_roots(path, roots);
  // Whatever the reason the path could not be resolved, the model gets the same answer as for a
  // path outside the roots; the error in `resolved` is not passed on.
  if (!resolved) co_return outside_error(path, roots);

  auto platform = platform_of(app);
  // The lambda holds its own share of the platform and its own copy of the target, because it runs
  // on another thread.
  auto open = [platform, target = resolved->string()]() mutable {
    return open_path_blocking(*platform, std::move(target));
  };
  KIVO_CO_TRY_STATUS(co_await run_blocking(std::move(open)));
  co_return Json{{"opened", true}};
}

Result<Json> load_skill(const Json& args) {
  // Lower-cased and trimmed before the lookup, so " DOCX " finds "docx"; the answer and the error
  // both show this form.
  const std::string name = unicode_to_lower(unicode_trim(str_arg_or_empty(args, "name")));
  const auto text = skill_text(name);
  if (!text) {
    // The list of names is fixed text and does not follow what skill_text knows.
    return make_error("unknown skill '{}' — available skills: docx, docx-live, xlsx, xlsx-live", name);
  }
  return Json{{"instructions", std::string(*text)}, {"skill", name}};
}

// Answers "saved" only after the request succeeded and its response could be read as a memory
// entry. Nothing here looks for an equal entry, so a repeated call sends the content again.
Task<Result<Json>> save_memory(App& app, Json args) {
  const std::string content(unicode_trim(str_arg_or_empty(args, "content")));
  if (content.empty()) co_return Error("save_memory requires a non-empty 'content'");
  std::string path = "/memory";
  std::optional<Json> body = Json{{"content", content}};
  KIVO_CO_TRY(HttpResponse response,
              co_await authorized_request(app, HttpMethod::post, std::move(path), std::move(body)));
  // The stored entry is only checked, not returned.
  KIVO_CO_TRY_STATUS(co_await read_record<MemoryEntry>(response));
  co_return Json{{"saved", true}};
}

}  // namespace kivo
