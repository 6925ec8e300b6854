import { describe, expect, it } from "vitest";
import { FakeTransport } from "../testing/fake_transport";
import { setTransport } from "./transport";
import * as commands from "./commands";
import { listen } from "./client";
import type { AppConfig } from "./types";

function fake(label = "main") {
  const transport = new FakeTransport(label);
  setTransport(transport);
  return transport;
}

describe("command client", () => {
  const config = { theme: "dark" } as AppConfig;
  // Each function, the command it invokes and the arguments as they travel on the wire.
  const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["getConfig", () => commands.getConfig(), "get_config", {}],
    ["setConfig", () => commands.setConfig(config), "set_config", { config: { theme: "dark" } }],
    ["platformInfo", () => commands.platformInfo(), "platform_info", {}],
    ["orbFocus", () => commands.orbFocus("r1"), "orb_focus", { runId: "r1" }],
    ["orbSetExpanded", () => commands.orbSetExpanded(300, 200), "orb_set_expanded", { width: 300, height: 200 }],
    ["orbSetExpanded nulls", () => commands.orbSetExpanded(null, null), "orb_set_expanded", { width: null, height: null }],
    ["googleSignIn", () => commands.googleSignIn(), "google_sign_in", {}],
    ["authStatus", () => commands.authStatus(), "auth_status", {}],
    ["authLogout", () => commands.authLogout(), "auth_logout", {}],
    ["fetchMe", () => commands.fetchMe(), "fetch_me", {}],
    ["fetchUsage", () => commands.fetchUsage(), "fetch_usage", {}],
    ["updateAccountName", () => commands.updateAccountName("Ada"), "update_account_name", { name: "Ada" }],
    ["listConversations", () => commands.listConversations(), "list_conversations", {}],
    ["loadConversation", () => commands.loadConversation("c1"), "load_conversation", { id: "c1" }],
    ["deleteConversation", () => commands.deleteConversation("c1"), "delete_conversation", { id: "c1" }],
    ["memoryList", () => commands.memoryList(), "memory_list", {}],
    ["memoryDelete", () => commands.memoryDelete("m1"), "memory_delete", { id: "m1" }],
    ["spawnAgent bare", () => commands.spawnAgent("do it"), "spawn_agent", { prompt: "do it", attachment: null, officeApp: null }],
    [
      "spawnAgent full",
      () => commands.spawnAgent("fix", "selected text", "word"),
      "spawn_agent",
      { prompt: "fix", attachment: "selected text", officeApp: "word" },
    ],
    ["agentSend", () => commands.agentSend("r1", "more"), "agent_send", { runId: "r1", message: "more" }],
    ["agentConfirm", () => commands.agentConfirm("r1", "c9", false), "agent_confirm", { runId: "r1", id: "c9", approved: false }],
    ["agentCancel", () => commands.agentCancel("r1"), "agent_cancel", { runId: "r1" }],
    ["getSelection", () => commands.getSelection(), "get_selection", {}],
    ["hidePopover", () => commands.hidePopover(), "hide_popover", {}],
    ["triggerPopoverNow", () => commands.triggerPopoverNow(), "trigger_popover_now", {}],
    ["resizePopover", () => commands.resizePopover(380, 240), "resize_popover", { width: 380, height: 240 }],
    ["beginPopoverDrag", () => commands.beginPopoverDrag(), "begin_popover_drag", {}],
    ["applyReplacement", () => commands.applyReplacement("new"), "apply_replacement", { text: "new" }],
    ["copyResult", () => commands.copyResult("new"), "copy_result", { text: "new" }],
    ["browserStatus", () => commands.browserStatus(), "browser_status", {}],
    ["getUpdateStatus", () => commands.getUpdateStatus(), "get_update_status", {}],
    ["pickFolder", () => commands.pickFolder("Choose"), "plugin:dialog|open", { options: { directory: true, multiple: false, title: "Choose" } }],
    ["openUrl", () => commands.openUrl("https://example.org/"), "plugin:opener|open_url", { url: "https://example.org/" }],
    ["startDragging", () => commands.startDragging(), "plugin:window|start_dragging", { label: "popover" }],
  ];

  it.each(table)("%s sends its command with every argument", async (_name, call, cmd, args) => {
    const transport = fake("popover").on(cmd, "ok");
    await expect(call()).resolves.toBe("ok");
    expect(transport.calls).toEqual([{ cmd, args }]);
  });

  it("passes a rejection's text through unchanged", async () => {
    fake().on("fetch_me", () => {
      throw "Please sign in again.";
    });
    await expect(commands.fetchMe()).rejects.toBe("Please sign in again.");
  });
});

describe("channel commands", () => {
  it("run_text_action streams its messages in order before the reply, then closes the channel", async () => {
    const transport = fake().on("run_text_action", (args, ctx) => {
      const channel = ctx.channel(args.onEvent);
      channel.send({ type: "mode", replace: true });
      channel.send({ type: "delta", text: "Hel" });
      channel.send({ type: "delta", text: "lo" });
      channel.send({ type: "done", full: "Hello" });
      return null;
    });
    const seen: unknown[] = [];
    const reply = commands
      .runTextAction("custom", "hi", "make it formal", [], (event) => seen.push(event))
      .then((value) => {
        seen.push("reply");
        return value;
      });
    await expect(reply).resolves.toBeNull();
    expect(seen).toEqual([
      { type: "mode", replace: true },
      { type: "delta", text: "Hel" },
      { type: "delta", text: "lo" },
      { type: "done", full: "Hello" },
      "reply",
    ]);
    const [args] = transport.callsOf("run_text_action");
    expect(args).toEqual({
      action: "custom",
      text: "hi",
      instruction: "make it formal",
      history: [],
      onEvent: { __channel__: expect.any(Number) },
    });
    expect(transport.openChannels()).toBe(0);
  });

  it("run_text_action sends a missing instruction as null and keeps the channel's error before the rejection", async () => {
    const transport = fake().on("run_text_action", (args, ctx) => {
      ctx.channel(args.onEvent).send({ type: "error", message: "stream failed" });
      throw "stream failed";
    });
    const seen: unknown[] = [];
    await expect(
      commands.runTextAction("improve", "txt", undefined, [{ role: "user", content: "q" }], (e) => seen.push(e)),
    ).rejects.toBe("stream failed");
    expect(seen).toEqual([{ type: "error", message: "stream failed" }]);
    expect(transport.callsOf("run_text_action")[0]).toMatchObject({ instruction: null, history: [{ role: "user", content: "q" }] });
    expect(transport.openChannels()).toBe(0);
  });

  it("install_update passes its channel as `channel` and each call gets a new one", async () => {
    const transport = fake().on("install_update", (args, ctx) => {
      const channel = ctx.channel(args.channel);
      channel.send({ type: "progress", downloaded: 10, total: 100 });
      channel.send({ type: "finished" });
      return null;
    });
    const first: unknown[] = [];
    const second: unknown[] = [];
    await commands.installUpdate((p) => first.push(p));
    await commands.installUpdate((p) => second.push(p));
    expect(first).toEqual([{ type: "progress", downloaded: 10, total: 100 }, { type: "finished" }]);
    expect(second).toEqual(first);
    const [a, b] = transport.callsOf("install_update");
    expect(Object.keys(a)).toEqual(["channel"]);
    expect(a.channel).not.toEqual(b.channel);
  });
});

describe("event subscription", () => {
  it("delivers payloads while subscribed and nothing after unsubscribing", async () => {
    const transport = fake();
    const payloads: unknown[] = [];
    transport.emit("runs:changed", ["lost"]);
    const stop = await listen<unknown>("runs:changed", (e) => payloads.push(e.payload));
    transport.emit("runs:changed", [{ id: "r1" }]);
    transport.emit("other", 1);
    transport.emit("runs:changed", []);
    await stop();
    transport.emit("runs:changed", ["late"]);
    expect(payloads).toEqual([[{ id: "r1" }], []]);
    expect(transport.listenerCount("runs:changed")).toBe(0);
    const [subscribed] = transport.callsOf("plugin:event|listen");
    expect(transport.callsOf("plugin:event|unlisten")).toEqual([subscribed]);
    await stop(); // a second call changes nothing
    expect(transport.callsOf("plugin:event|unlisten")).toHaveLength(1);
  });

  it("a refused subscription rejects with the shell's text", async () => {
    const transport = fake().on("plugin:event|listen", () => {
      throw "plugin:event|listen not allowed";
    });
    await expect(listen("x", () => {})).rejects.toBe("plugin:event|listen not allowed");
    expect(transport.listenerCount("x")).toBe(0);
  });
});
