#include "agent/loop.h"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "agent/confirmations.h"
#include "agent/conversations.h"
#include "agent/events.h"
#include "agent/own_tools.h"
#include "agent/presentation.h"
#include "agent/runs.h"
#include "agent/tool_schemas.h"
#include "agent/tools/approvals.h"
#include "agent/tools/execute.h"
#include "context/app.h"
#include "llm/model_calls.h"
#include "runtime/blocking.h"
#include "settings/folders.h"
#include "util/log.h"

namespace kivo {

namespace {

constexpr std::string_view kNoRoots = "no allowed roots configured and home directory could not be resolved";
constexpr std::string_view kCancelledByUser = "cancelled by user";

// What one execution of the loop keeps: the run, its settings and the state built when the loop starts.
struct LoopRun {
  App& app;
  const AppConfig config;
  const std::string run_id;
  const std::shared_ptr<AgentRun> run;
  std::vector<Json> messages;
  AllowedRoots roots;
  BrowserUseCounts browser_counts;  // the control_browser limits count per loop
};

// A tool call as the loop reads it from the model's reply.
struct ToolCall {
  std::string id;
  std::string name;
  Json args;  // the parsed arguments; an empty object when they are not JSON
};

// The text under `key` of an object; `fallback` when the value is not an object, or the member is missing
// or not text.
std::string text_member(const Json& object, const char* key, std::string_view fallback) {
  if (object.is_object()) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

ToolCall read_tool_call(const Json& call) {
  ToolCall read;
  read.id = text_member(call, "id", "");
  const Json function = call.is_object() ? call.value("function", Json()) : Json();
  read.name = text_member(function, "name", "");
  read.args = Json::parse(text_member(function, "arguments", "{}"), nullptr, /*allow_exceptions=*/false);
  if (read.args.is_discarded()) read.args = Json::object();
  return read;
}

// An end of the run: the conversation is stored first, then the end event goes out, then the final phase
// is set (with no step).
void end_run(LoopRun& loop, std::optional<std::string> error) {
  save_conversation(loop.app, loop.run_id, loop.run->title, loop.messages, error ? "error" : "done");
  if (error)
    emit_agent_event(loop.app, loop.run_id, AgentEvent::Error{*error});
  else
    emit_agent_event(loop.app, loop.run_id, AgentEvent::Done{});
  set_run_phase(loop.app, *loop.run, error ? RunPhase::error : RunPhase::done, std::nullopt);
}

// A file or shell tool (or a name no tool has): the approval rules decide whether it runs at once, after
// the user allowed it, or not at all.
Task<Result<Json>> run_approved_tool(LoopRun& loop, const ToolCall& call) {
  // Lambdas are named before they are awaited: g++ 12 mishandles temporaries inside co_await.
  auto decide = [name = call.name, args = call.args, roots = loop.roots] {
    return approval_request_for_tool(name, args, roots);
  };
  auto approval = co_await run_blocking(std::move(decide));
  if (!approval) co_return std::move(approval).error();
  if (const auto& question = *approval) {
    const bool allowed = co_await request_confirmation(loop.app, loop.run_id, loop.run, *question);
    if (!allowed) co_return denied_tool_result();
  }
  co_return co_await run_blocking_tool(call.name, call.args, loop.roots, loop.config.agent.max_read_bytes);
}

Task<Result<Json>> tool_outcome(LoopRun& loop, const ToolCall& call) {
  if (loop.run->cancelled()) co_return Error(std::string(kCancelledByUser));
  if (is_own_tool(call.name)) {
    OwnToolCall own{loop.run_id,         loop.run,           call.id, call.args, loop.roots,
                    loop.config.desktop, loop.config.browser};
    co_return co_await run_own_tool(loop.app, call.name, std::move(own), loop.browser_counts);
  }
  co_return co_await run_approved_tool(loop, call);
}

// One tool call of a reply: announced, run (unless the run was cancelled), reported and answered with a
// tool message, so that every call of the reply gets its message.
Task<void> run_tool_call(LoopRun& loop, const Json& raw_call) {
  ToolCall call = read_tool_call(raw_call);
  emit_agent_event(loop.app, loop.run_id, AgentEvent::ToolStart{call.id, call.name, call.args});
  const std::string label(tool_activity_label(call.name));
  set_run_activity(*loop.run, label);
  emit_runs_changed(loop.app);

  auto outcome = co_await tool_outcome(loop, call);
  const bool ok = outcome.ok();
  Json value = ok ? std::move(outcome).value() : Json{{"error", outcome.error().message()}};

  emit_agent_event(loop.app, loop.run_id,
                   AgentEvent::ToolResult{call.id, call.name, ok, tool_result_summary(value)});
  push_run_step(loop.app, *loop.run, label, ok);
  loop.messages.push_back(
      Json{{"role", "tool"}, {"tool_call_id", call.id}, {"content", compact_json(value)}});
}

// The assistant turn that asked for tools: its content (null when absent) and tool calls as received.
Json assistant_tool_turn(const Json& message, const Json& tool_calls) {
  return Json{
      {"role", "assistant"}, {"content", message.value("content", Json())}, {"tool_calls", tool_calls}};
}

// How one step went: the loop goes on, or the run ends, with an error or done.
struct StepEnd {
  bool run_ends = false;
  std::optional<std::string> error;
};

// One step after the limit and cancel checks: queued messages join, one model request, then either the
// reply's tool calls, or its final answer.
Task<StepEnd> run_step(LoopRun& loop, const Json& tools) {
  drain_user_messages(*loop.run, loop.messages);
  set_run_activity(*loop.run, "Thinking");
  emit_runs_changed(loop.app);

  Json conversation(loop.messages);
  auto reply = co_await tool_chat_completion(loop.app, std::move(conversation), tools,
                                             std::string(kAgentReasoningEffort));
  if (!reply) co_return StepEnd{true, reply.error().message()};
  const Json& message = *reply;

  const auto calls = message.find("tool_calls");
  if (calls != message.end() && calls->is_array() && !calls->empty()) {
    const Json tool_calls = *calls;
    loop.messages.push_back(assistant_tool_turn(message, tool_calls));
    for (const Json& call : tool_calls)
      co_await run_tool_call(loop, call);
    co_return StepEnd{};
  }

  auto answer = split_followups(text_member(message, "content", ""));
  emit_agent_event(loop.app, loop.run_id,
                   AgentEvent::AssistantText{answer.text, std::move(answer.followups)});
  loop.messages.push_back(Json{{"role", "assistant"}, {"content", std::move(answer.text)}});
  // The user wrote while the model was answering: the run goes on instead of ending.
  if (drain_user_messages(*loop.run, loop.messages)) co_return StepEnd{};
  co_return StepEnd{true, std::nullopt};
}

// Steps until the run ends: the error that ends it, or none when it is done.
Task<std::optional<std::string>> run_steps(LoopRun& loop) {
  const Json tools = agent_tool_schemas();
  const std::uint32_t step_limit = loop.config.agent.max_steps;
  std::uint32_t step = 0;
  for (;;) {
    // The limit is checked before the cancel flag: a run cancelled at the limit ends with the limit.
    if (step >= step_limit)
      co_return fmt::format("stopped after {} steps without finishing", loop.config.agent.max_steps);
    ++step;
    if (loop.run->cancelled()) co_return "cancelled";
    StepEnd end = co_await run_step(loop, tools);
    if (end.run_ends) co_return std::move(end.error);
  }
}

}  // namespace

Task<Result<Json>> run_blocking_tool(std::string name, Json args, AllowedRoots roots,
                                     std::uint64_t max_read_bytes) {
  auto execute = [name = std::move(name), args = std::move(args), roots = std::move(roots),
                  max_read_bytes]() mutable {
    return execute_tool_blocking(std::move(name), std::move(args), std::move(roots), max_read_bytes);
  };
  co_return co_await run_blocking(std::move(execute));
}

Task<void> agent_loop(App& app, AppConfig config, std::string run_id, std::shared_ptr<AgentRun> run,
                      std::vector<Json> messages) {
  LoopRun loop{app, std::move(config), std::move(run_id), std::move(run), std::move(messages), {}, {}};
  loop.roots = effective_allowed_roots(loop.config.agent);
  std::optional<std::string> error(kNoRoots);
  if (!loop.roots.empty()) {
    // A failure that escapes a step still ends the run as every end does: stored, announced, final.
    std::optional<std::string> failure;
    try {
      error = co_await run_steps(loop);
    } catch (const std::exception& escaped) {
      failure = escaped.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (failure) {
      log_line("agent", fmt::format("run {} failed: {}", loop.run_id, *failure));
      error = fmt::format("internal error: {}", *failure);
    }
  }
  end_run(loop, error);
}

}  // namespace kivo
