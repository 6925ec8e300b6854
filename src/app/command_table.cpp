// The commands the web UI can call, each with its parameters in declared order (injected handles, then
// named arguments with their keys and kinds), its mode, and its operation.
//
// A command whose operation lives in a subsystem that is not part of this build yet decodes its
// arguments exactly as it will, then answers `not_available`; wiring it is replacing that line by the
// call of its operation (and looking up its state, where the comment names one).
#include <array>

#include "agent/agent_send.h"
#include "agent/agent_state.h"
#include "agent/confirmations.h"
#include "agent/intake.h"
#include "app/dispatcher.h"
#include "app/hotkeys.h"
#include "app/selection_hotkey.h"
#include "app/settings_commands.h"
#include "app/storage_commands.h"
#include "backend/account.h"
#include "backend/google_sign_in.h"
#include "browser/browser_status.h"
#include "meetings/meeting_folders.h"
#include "meetings/minutes.h"
#include "meetings/record_toggle.h"
#include "meetings/recording.h"
#include "meetings/transcription.h"
#include "orb/orb.h"
#include "selection/popover_drag.h"
#include "selection/popover_window.h"
#include "selection/replace.h"
#include "selection/selection_state.h"
#include "selection/text_actions.h"
#include "settings/config_state.h"
#include "update/install.h"
#include "update/update_state.h"

namespace kivo {
namespace {

// The answer of commands that have nothing to report. JSON null here is a success; a failure
// travels as an Error instead.
Result<OrderedJson> null_reply() {
  return OrderedJson(nullptr);
}

// A record (or a list of records) written in its declared key order, or the failure's message.
template <typename T>
Result<OrderedJson> json_reply(Result<T> result) {
  // The error is moved out before the value is read, so a failed result is never dereferenced. Any
  // T used here needs a conversion to OrderedJson.
  if (!result) return std::move(result).error();
  return OrderedJson(*result);
}

// --- synchronous ------------------------------------------------------------------------------------------

Result<OrderedJson> cmd_agent_cancel(IpcCall& call) {
  // The template argument picks the type of state, while the text is this command's own name for
  // the parameter: cmd_delete_conversation asks for the same AgentState as "agent".
  KIVO_TRY(auto agent, call.state<AgentState>("state"));
  KIVO_TRY(const auto run_id, call.string("runId"));
  agent_cancel(*agent, run_id);
  return null_reply();
}

Result<OrderedJson> cmd_agent_confirm(IpcCall& call) {
  KIVO_TRY(auto agent, call.state<AgentState>("state"));
  KIVO_TRY(const auto run_id, call.string("runId"));
  KIVO_TRY(const auto id, call.string("id"));
  // Decoded before agent_confirm is reached, so a call without a usable "approved" is answered
  // with that failure and counts neither as a yes nor as a no.
  KIVO_TRY(const bool approved, call.boolean("approved"));
  agent_confirm(*agent, run_id, id, approved);
  return null_reply();
}

Result<OrderedJson> cmd_begin_popover_drag(IpcCall& /*call*/) {
  begin_popover_drag();
  return null_reply();
}

Result<OrderedJson> cmd_browser_status(IpcCall& call) {
  KIVO_TRY(auto settings, call.state<ConfigState>("settings"));
  // Both states are needed: if either lookup fails, that failure is the reply and browser_status
  // is not called.
  KIVO_TRY(auto browser, call.state<BrowserState>("browser"));
  return OrderedJson(browser_status(*settings, *browser));
}

Result<OrderedJson> cmd_get_config(IpcCall& call) {
  KIVO_TRY(auto settings, call.state<ConfigState>("state"));
  return get_config(*settings);
}

Result<OrderedJson> cmd_get_selection(IpcCall& call) {
  KIVO_TRY(auto selection, call.state<SelectionState>("state"));
  // The record is converted to JSON here, while the local handle to the selection state is still
  // held.
  return OrderedJson(selection->record());
}

Result<OrderedJson> cmd_get_update_status(IpcCall& call) {
  return get_update_status(call.app());
}

Result<OrderedJson> cmd_hide_popover(IpcCall& call) {
  hide_popover(call.app());
  return null_reply();
}

Result<OrderedJson> cmd_meeting_delete(IpcCall& call) {
  KIVO_TRY(const auto id, call.string("id"));
  // A failed deletion returns from here with its own error, so the null below is sent only after
  // delete_meeting succeeded.
  KIVO_TRY_STATUS(delete_meeting(id));
  return null_reply();
}

Result<OrderedJson> cmd_meeting_list(IpcCall& /*call*/) {
  // Runs on the thread that dispatched the call, which waits until the whole list has been built
  // and converted.
  return json_reply(list_meetings());
}

Result<OrderedJson> cmd_meeting_read(IpcCall& call) {
  KIVO_TRY(const auto id, call.string("id"));
  return json_reply(read_meeting(id));
}

Result<OrderedJson> cmd_meeting_reveal(IpcCall& call) {
  KIVO_TRY(const auto id, call.string("id"));
  KIVO_TRY_STATUS(reveal_meeting(call.app().shell(), id));
  return null_reply();
}

Result<OrderedJson> cmd_meeting_start(IpcCall& call) {
  KIVO_TRY(auto meetings, call.state<MeetingState>("state"));
  // A start asked for through the UI is passed as not automatic. The reply is the record of the
  // started recording, or the reason it could not start.
  return json_reply(start_meeting_recording(*meetings, /*automatic=*/false, std::nullopt));
}

Result<OrderedJson> cmd_meeting_status(IpcCall& call) {
  KIVO_TRY(auto meetings, call.state<MeetingState>("state"));
  const auto status = recording_status(*meetings);
  // No status is a normal answer, sent as null and not as an error. Both branches build an
  // OrderedJson so that the conditional has a single type.
  return status ? OrderedJson(*status) : OrderedJson(nullptr);
}

Result<OrderedJson> cmd_meeting_stop(IpcCall& call) {
  KIVO_TRY(auto meetings, call.state<MeetingState>("state"));
  return json_reply(stop_meeting_recording(*meetings));
}

Result<OrderedJson> cmd_orb_focus(IpcCall& call) {
  KIVO_TRY(const auto run_id, call.string("runId"));
  orb_focus(call.app(), run_id);
  return null_reply();
}

Result<OrderedJson> cmd_orb_set_expanded(IpcCall& call) {
  // Absent or null is accepted for either number, but a failure reported by the decoder still ends
  // the command before the geometry is touched.
  KIVO_TRY(const auto width, call.optional_number("width"));
  KIVO_TRY(const auto height, call.optional_number("height"));
  // Only both numbers make a card size; either missing or null closes it.
  std::optional<LogicalSize> expanded;
  // With width 320 and height 200 the card is 320 by 200; with width 320 alone `expanded` stays
  // empty.
  if (width && height) expanded = LogicalSize{*width, *height};
  std::size_t runs = 0;
  // Asks the app directly instead of using call.state, so that a missing AgentState leaves the
  // count at 0 and does not fail the command. The guard returned by lock() is a temporary that
  // ends with this statement, so the runs are no longer locked when orb_set_geometry is called.
  if (const auto agent = call.app().state<AgentState>()) runs = agent->runs.lock()->size();
  orb_set_geometry(call.app(), expanded, runs);
  return null_reply();
}

Result<OrderedJson> cmd_pause_hotkeys(IpcCall& call) {
  KIVO_TRY(auto page, call.channel("page"));
  // Ownership of the channel passes to pause_hotkeys; this command keeps nothing that
  // cmd_resume_hotkeys would have to be given back.
  pause_hotkeys(call.app(), std::move(page));
  return null_reply();
}

Result<OrderedJson> cmd_platform_info(IpcCall& /*call*/) {
  return platform_info();
}

Result<OrderedJson> cmd_record_toggle(IpcCall& call) {
  record_toggle(call.app());
  return null_reply();
}

Result<OrderedJson> cmd_resize_popover(IpcCall& call) {
  // Both sizes are required here, unlike in cmd_orb_set_expanded, where a missing one has a
  // meaning of its own.
  KIVO_TRY(const double width, call.number("width"));
  KIVO_TRY(const double height, call.number("height"));
  resize_popover(call.app(), width, height);
  return null_reply();
}

Result<OrderedJson> cmd_resume_hotkeys(IpcCall& call) {
  resume_hotkeys(call.app());
  return null_reply();
}

Result<OrderedJson> cmd_set_config(IpcCall& call) {
  KIVO_TRY(auto settings, call.state<ConfigState>("state"));
  // The new settings are decoded in full before set_config sees them, so input that fails to
  // decode is answered with the error and changes nothing.
  KIVO_TRY(auto config, call.settings("config"));
  return set_config(call.app(), *settings, std::move(config));
}

Result<OrderedJson> cmd_trigger_popover_now(IpcCall& call) {
  // Calls the selection hotkey's own handler, so a change to that handler changes this command
  // too.
  on_selection_hotkey(call.app());
  return null_reply();
}

// --- asynchronous -----------------------------------------------------------------------------------------

Task<Result<OrderedJson>> cmd_agent_send(IpcCall& call) {
  // The asynchronous commands take the call by reference and use it across suspensions. That works
  // because serve_async keeps the IpcCall in its own coroutine frame until the command completes.
  // Handles such as `settings` likewise stay in this frame while the operation that borrows the
  // state is awaited.
  KIVO_CO_TRY(auto settings, call.state<ConfigState>("settings"));
  KIVO_CO_TRY(auto run_id, call.string("runId"));
  KIVO_CO_TRY(auto message, call.string("message"));
  KIVO_CO_TRY_STATUS(co_await agent_send(call.app(), *settings, std::move(run_id), std::move(message)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_apply_replacement(IpcCall& call) {
  KIVO_CO_TRY(auto text, call.string("text"));
  // The null reply waits for the replacement to finish; if it fails, its error is the reply
  // instead.
  KIVO_CO_TRY_STATUS(co_await apply_replacement(call.app(), std::move(text)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_auth_logout(IpcCall& call) {
  KIVO_CO_TRY_STATUS(co_await auth_logout(call.app()));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_auth_status(IpcCall& call) {
  auto account = co_await auth_status(call.app());
  // An empty result from auth_status is answered with null, not with an error, so the caller must
  // tell the two outcomes apart by the value.
  co_return account ? OrderedJson(*account) : OrderedJson(nullptr);
}

Task<Result<OrderedJson>> cmd_copy_result(IpcCall& call) {
  KIVO_CO_TRY(auto text, call.string("text"));
  KIVO_CO_TRY_STATUS(co_await copy_result(call.app(), std::move(text)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_delete_conversation(IpcCall& call) {
  KIVO_CO_TRY(auto agent, call.state<AgentState>("agent"));
  KIVO_CO_TRY(auto id, call.string("id"));
  // The operation borrows the agent state but owns the id, which is moved in and must not be used
  // afterwards.
  KIVO_CO_TRY_STATUS(co_await delete_conversation(call.app(), *agent, std::move(id)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_fetch_me(IpcCall& call) {
  // json_reply is applied to the finished result, after the await, so a failed fetch becomes the
  // error reply and a successful one the account record.
  co_return json_reply(co_await fetch_account(call.app()));
}

Task<Result<OrderedJson>> cmd_fetch_usage(IpcCall& call) {
  co_return json_reply(co_await fetch_usage(call.app()));
}

Task<Result<OrderedJson>> cmd_google_sign_in(IpcCall& call) {
  co_return json_reply(co_await run_google_sign_in(call.app()));
}

Task<Result<OrderedJson>> cmd_install_update(IpcCall& call) {
  KIVO_CO_TRY(auto channel, call.channel("channel"));
  // The channel is given away to the installation, and the call itself stays unanswered until
  // install_update returns.
  KIVO_CO_TRY_STATUS(co_await install_update(call.app(), std::move(channel)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_list_conversations(IpcCall& call) {
  co_return json_reply(co_await list_conversations(call.app()));
}

Task<Result<OrderedJson>> cmd_load_conversation(IpcCall& call) {
  KIVO_CO_TRY(auto id, call.string("id"));
  co_return json_reply(co_await load_conversation(call.app(), std::move(id)));
}

Task<Result<OrderedJson>> cmd_meeting_minutes(IpcCall& call) {
  KIVO_CO_TRY(auto id, call.string("id"));
  // The meeting id is handed over by value, so the operation does not depend on this frame's copy
  // while it is suspended.
  co_return json_reply(co_await generate_minutes(call.app(), std::move(id)));
}

Task<Result<OrderedJson>> cmd_meeting_transcribe(IpcCall& call) {
  KIVO_CO_TRY(auto id, call.string("id"));
  co_return json_reply(co_await transcribe_meeting(call.app(), std::move(id)));
}

Task<Result<OrderedJson>> cmd_memory_delete(IpcCall& call) {
  KIVO_CO_TRY(auto id, call.string("id"));
  KIVO_CO_TRY_STATUS(co_await memory_delete(call.app(), std::move(id)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_memory_list(IpcCall& call) {
  co_return json_reply(co_await memory_list(call.app()));
}

Task<Result<OrderedJson>> cmd_run_text_action(IpcCall& call) {
  KIVO_CO_TRY(auto settings, call.state<ConfigState>("settings"));
  // Filled field by field in the declared parameter order, so the first bad argument decides the
  // reply: a call lacking both "text" and "onEvent" is answered for "text". Nothing starts until
  // all of them have been decoded.
  TextActionRequest request;
  KIVO_CO_TRY(request.action, call.string("action"));
  KIVO_CO_TRY(request.text, call.string("text"));
  KIVO_CO_TRY(request.instruction, call.optional_string("instruction"));
  KIVO_CO_TRY(request.history, call.list("history"));
  KIVO_CO_TRY(auto on_event, call.channel("onEvent"));
  // Both the request and the channel are moved into the action. The reply to the call is just
  // null, sent after the action ends; anything reported along the way has to go through the
  // channel.
  KIVO_CO_TRY_STATUS(
      co_await stream_text_action(call.app(), *settings, std::move(request), std::move(on_event)));
  co_return null_reply();
}

Task<Result<OrderedJson>> cmd_spawn_agent(IpcCall& call) {
  KIVO_CO_TRY(auto settings, call.state<ConfigState>("settings"));
  KIVO_CO_TRY(auto prompt, call.string("prompt"));
  // A call without "attachment" or "officeApp" is still valid; only "prompt" has to be there.
  KIVO_CO_TRY(auto attachment, call.optional_string("attachment"));
  KIVO_CO_TRY(auto office_app, call.optional_string("officeApp"));
  KIVO_CO_TRY(auto run_id, co_await spawn_agent(call.app(), *settings, std::move(prompt),
                                                std::move(attachment), std::move(office_app)));
  // The run id alone is the reply, not wrapped in an object.
  co_return OrderedJson(std::move(run_id));
}

Task<Result<OrderedJson>> cmd_update_account_name(IpcCall& call) {
  KIVO_CO_TRY(auto name, call.string("name"));
  co_return json_reply(co_await update_account_name(call.app(), std::move(name)));
}

// Sets the mode and the one matching function pointer together, leaving the other null. The
// dispatcher chooses the pointer by the mode alone, so an entry where they disagree would call
// through null. The parameter type also keeps a coroutine command from being listed as
// synchronous, since that does not compile.
constexpr CommandEntry sync_command(std::string_view name, SyncCommand run) {
  return CommandEntry{name, CommandMode::sync, run, nullptr};
}
// The mirror case: the synchronous pointer is null and the coroutine goes in the last field.
constexpr CommandEntry async_command(std::string_view name, AsyncCommand run) {
  return CommandEntry{name, CommandMode::async, nullptr, run};
}

// The array takes its size from the list, so adding a command is one more row. Rows are in
// alphabetical order for the reader; the lookup is a linear scan and does not need it. Names must
// be unique, because the first match wins and a second row with the same name could not be
// reached.
constexpr std::array kCommands = {
    sync_command("agent_cancel", cmd_agent_cancel),
    sync_command("agent_confirm", cmd_agent_confirm),
    async_command("agent_send", cmd_agent_send),
    async_command("apply_replacement", cmd_apply_replacement),
    async_command("auth_logout", cmd_auth_logout),
    async_command("auth_status", cmd_auth_status),
    sync_command("begin_popover_drag", cmd_begin_popover_drag),
    sync_command("browser_status", cmd_browser_status),
    async_command("copy_result", cmd_copy_result),
    async_command("delete_conversation", cmd_delete_conversation),
    async_command("fetch_me", cmd_fetch_me),
    async_command("fetch_usage", cmd_fetch_usage),
    sync_command("get_config", cmd_get_config),
    sync_command("get_selection", cmd_get_selection),
    sync_command("get_update_status", cmd_get_update_status),
    async_command("google_sign_in", cmd_google_sign_in),
    sync_command("hide_popover", cmd_hide_popover),
    async_command("install_update", cmd_install_update),
    async_command("list_conversations", cmd_list_conversations),
    async_command("load_conversation", cmd_load_conversation),
    sync_command("meeting_delete", cmd_meeting_delete),
    sync_command("meeting_list", cmd_meeting_list),
    async_command("meeting_minutes", cmd_meeting_minutes),
    sync_command("meeting_read", cmd_meeting_read),
    sync_command("meeting_reveal", cmd_meeting_reveal),
    sync_command("meeting_start", cmd_meeting_start),
    sync_command("meeting_status", cmd_meeting_status),
    sync_command("meeting_stop", cmd_meeting_stop),
    async_command("meeting_transcribe", cmd_meeting_transcribe),
    async_command("memory_delete", cmd_memory_delete),
    async_command("memory_list", cmd_memory_list),
    sync_command("orb_focus", cmd_orb_focus),
    sync_command("orb_set_expanded", cmd_orb_set_expanded),
    sync_command("pause_hotkeys", cmd_pause_hotkeys),
    sync_command("platform_info", cmd_platform_info),
    sync_command("record_toggle", cmd_record_toggle),
    sync_command("resize_popover", cmd_resize_popover),
    sync_command("resume_hotkeys", cmd_resume_hotkeys),
    async_command("run_text_action", cmd_run_text_action),
    sync_command("set_config", cmd_set_config),
    async_command("spawn_agent", cmd_spawn_agent),
    sync_command("trigger_popover_now", cmd_trigger_popover_now),
    async_command("update_account_name", cmd_update_account_name),
};

}  // namespace

// The span views an array that lasts as long as the program, so entry pointers taken from it, as
// find_command does, stay valid.
std::span<const CommandEntry> command_table() {
  return kCommands;
}

}  // namespace kivo
