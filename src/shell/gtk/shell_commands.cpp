// The shell's own commands that pages invoke ("plugin:<plugin>|<command>"). The grant has been checked
// before a call gets here; a granted command this shell does not provide is not found.
#include "shell/gtk/dialogs.h"
#include "shell/gtk/shell_impl.h"
#include "util/log.h"

namespace kivo {
namespace {

Error missing_key(const std::string& command, const char* key) {
  return make_error("command {} missing required key {}", command, key);
}

Error wrong_kind(const std::string& command, const char* key, const char* expected) {
  return make_error("invalid args `{}` for command `{}`: expected {}", key, command, expected);
}

// A key that is present but null counts as the wrong kind here, not as missing.
Result<std::string> string_arg(const Json& args, const std::string& command, const char* key) {
  if (!args.contains(key)) return missing_key(command, key);
  if (!args[key].is_string()) return wrong_kind(command, key, "a string");
  return args[key].get<std::string>();
}

// A missing key and a null both give an empty optional inside a successful Result, so callers
// check twice: first for the error, then for the value. An empty string counts as a value.
Result<std::optional<std::string>> optional_string_arg(const Json& args, const std::string& command,
                                                       const char* key) {
  if (!args.contains(key) || args[key].is_null()) return std::optional<std::string>();
  if (!args[key].is_string()) return wrong_kind(command, key, "a string");
  return std::optional<std::string>(args[key].get<std::string>());
}

// A non-negative number may be stored as a signed or an unsigned integer, and both are accepted;
// -1 and 7.5 are refused. The unsigned test comes first so that a value above the signed 64-bit
// range is not read as a negative one.
Result<std::uint64_t> id_arg(const Json& args, const std::string& command, const char* key) {
  if (!args.contains(key)) return missing_key(command, key);
  const Json& value = args[key];
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return value.get<std::uint64_t>();
  }
  return wrong_kind(command, key, "a non-negative integer");
}

// A missing or null option means false, but 0 or "true" is an error, since only a JSON boolean is
// converted.
Result<bool> bool_option(const Json& options, const std::string& command, const char* key) {
  if (!options.contains(key) || options[key].is_null()) return false;
  if (!options[key].is_boolean()) return wrong_kind(command, key, "a boolean");
  return options[key].get<bool>();
}

// Names match exactly, so "NorthEast" is found and "northeast" gives nothing, which the caller
// turns into an error.
std::optional<GdkWindowEdge> window_edge(std::string_view name) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},
      {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  for (const auto& [edge_name, edge] : kEdges) {
    if (edge_name == name) return edge;
  }
  return std::nullopt;
}

// The window a window command acts on: the calling window; a page may not move another window.
Result<AppWindow*> own_window(AppWindow& caller, const Json& args, const std::string& command) {
  KIVO_TRY(auto label, optional_string_arg(args, command, "label"));
  // Without a label the command means the caller itself, so only a label that names another window
  // is refused.
  if (label && *label != caller.label())
    return make_error("{}: a page can only act on its own window", command);
  return &caller;
}

}  // namespace

// Compares the command name branch by branch, and `return reply(...)` answers and leaves in one
// step. Each branch checks its arguments before it acts, so a call refused for a bad argument has
// changed nothing. The dialog branch hands `reply` to its callback; the others answer before
// returning.
void GtkShell::Impl::run_shell_command(AppWindow& window, std::uint64_t page, const std::string& command,
                                       const Json& args, PageReply reply) {
  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
    auto event = string_arg(args, command, "event");
    if (!event) return reply(event.error());
    auto handler = id_arg(args, command, "handler");
    if (!handler) return reply(handler.error());
    if (command == "plugin:event|listen") {
      window.queue()->listen(page, *event, *handler);
      // The answer repeats the page's own handler id, the number that unlisten takes together with
      // the event name.
      return reply(OrderedJson(*handler));
    }
    window.queue()->unlisten(page, *event, *handler);
    return reply(OrderedJson(nullptr));
  }

  if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
    auto event = string_arg(args, command, "event");
    if (!event) return reply(event.error());
    const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    // The message is built once and the same text goes to each target queue; a call without a
    // payload sends null.
    const std::string message = event_message(*event, json_text(payload));
    std::optional<std::string> target;
    if (command == "plugin:event|emit_to") {
      auto label = string_arg(args, command, "target");
      if (!label) return reply(label.error());
      target = *label;
    }
    const auto targets = queues(target ? std::optional<std::string_view>(*target) : std::nullopt);
    // Only a named target can be not found; an emit to all windows succeeds even when there is no
    // queue to send to.
    if (target && targets.empty()) return reply(make_error("window {} not found", *target));
    for (const auto& queue : targets)
      queue->send_event(*event, message);
    return reply(OrderedJson(nullptr));
  }

  if (command == "plugin:window|start_dragging") {
    auto target = own_window(window, args, command);
    if (!target) return reply(target.error());
    (*target)->begin_move_drag();
    return reply(OrderedJson(nullptr));
  }

  if (command == "plugin:window|start_resize_dragging") {
    auto target = own_window(window, args, command);
    if (!target) return reply(target.error());
    auto direction = string_arg(args, command, "value");
    if (!direction) return reply(direction.error());
    const auto edge = window_edge(*direction);
    if (!edge) return reply(make_error("unknown resize direction {}", *direction));
    (*target)->begin_resize_drag(*edge);
    return reply(OrderedJson(nullptr));
  }

  if (command == "plugin:dialog|open") {
    // Options that are absent or not an object count as empty, which gives the defaults: one file,
    // the title "Open File" and no default path.
    const Json options =
        args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    ChooserOptions chooser;
    auto directory = bool_option(options, command, "directory");
    if (!directory) return reply(directory.error());
    auto multiple = bool_option(options, command, "multiple");
    if (!multiple) return reply(multiple.error());
    auto title = optional_string_arg(options, command, "title");
    if (!title) return reply(title.error());
    auto default_path = optional_string_arg(options, command, "defaultPath");
    if (!default_path) return reply(default_path.error());
    chooser.directory = *directory;
    chooser.multiple = *multiple;
    // Only a missing or null title gets the default; an empty string from the page is kept.
    chooser.title = title->value_or(*directory ? "Select Folder" : "Open File");
    chooser.default_path = *default_path;
    // Copied so that the callback does not depend on `chooser`, a local of this branch.
    const bool many = chooser.multiple;
    choose_paths(window.gtk_window(), chooser,
                 [reply = std::move(reply), many](std::optional<std::vector<std::string>> paths) {
                   // No value answers null. With `multiple` the answer is an array even for a
                   // single path, otherwise a plain string; front() needs at least one path, so a
                   // cancelled choice has to arrive as no value and not as an empty list.
                   if (!paths) return reply(OrderedJson(nullptr));
                   if (many) return reply(OrderedJson(*paths));
                   reply(OrderedJson(paths->front()));
                 });
    return;
  }

  if (command == "plugin:opener|open_url") {
    auto url = string_arg(args, command, "url");
    if (!url) return reply(url.error());
    auto with = optional_string_arg(args, command, "with");
    if (!with) return reply(with.error());
    // Naming a program is refused whatever the URL is, so a page cannot choose what opens it; a
    // null `with` passes.
    if (*with) return reply(make_error("Not allowed to open url {} with {}", *url, **with));
    // The grant for the command is not enough: the URL itself must also be within the opener's
    // scope.
    if (!context.grant.opener_allows(*url)) return reply(make_error("Not allowed to open url {}", *url));
    const Status opened = open_url_in_browser(*url);
    if (!opened) return reply(opened.error());
    return reply(OrderedJson(nullptr));
  }

  reply(make_error("Command {} not found", command));
}

// Applies the same scope check as the open_url command. There is no reply to answer here, so a
// refusal or a failure only reaches the log, and the refusal line leaves the URL out.
void GtkShell::Impl::on_external_link(const std::string& url) {
  if (!context.grant.opener_allows(url)) {
    log_line("shell", "refused to open a link outside the opener's scope");
    return;
  }
  const Status opened = open_url_in_browser(url);
  if (!opened) log_error("shell", "could not open a link", opened.error());
}

}  // namespace kivo
