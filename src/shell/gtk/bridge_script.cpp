/*
 * Builds the JavaScript that lets a page call native code. invoke keeps a promise's resolve and
 * reject under a new id and posts the call as JSON text; receive hands each native message to the
 * waiting call, the channel or the listeners it names. One counter numbers calls, channels and
 * listeners, so an id is never shared within a page. A channel passed directly as an argument is
 * closed when its call is answered, so its messages must be queued before the reply. listen stores
 * its handler before asking native code, so an event sent right after registration finds it.
 */
#include "shell/gtk/bridge_script.h"

#include "util/json.h"

namespace kivo {
namespace {

// Calls go out as {"id", "cmd", "args"}; native answers with batches of
// {"k":"r","id","ok","v"|"e"} (reply), {"k":"c","id","m"} (channel message), {"k":"e","n","p"} (event).
constexpr const char* kScript = R"JS((() => {
  "use strict";
  if (window.__KIVO__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.kivo;
  if (!port) return;
  const postMessage = port.postMessage;
  const send = (text) => Reflect.apply(postMessage, port, [text]);

  let nextId = 1;
  const calls = new Map();      // call id -> {resolve, reject, channels}
  const channels = new Map();   // channel id -> Channel
  const listeners = new Map();  // handler id -> {event, handler}

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { __channel__: this.id }; }
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const named = args === undefined || args === null ? {} : args;
      let text;
      try {
        text = JSON.stringify({ id, cmd: String(cmd), args: named });
      } catch (error) {
        reject(String(error));
        return;
      }
      const owned = [];
      if (typeof named === "object") {
        for (const value of Object.values(named)) if (value instanceof Channel) owned.push(value);
      }
      calls.set(id, { resolve, reject, channels: owned });
      send(text);
    });
  }

  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke("plugin:event|listen", { event: String(event), handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      listeners.delete(id);
      invoke("plugin:event|unlisten", { event: String(event), handler: id }).catch(() => {});
    };
  }

  function deliver(message) {
    if (message.k === "r") {
      const call = calls.get(message.id);
      if (!call) return;
      calls.delete(message.id);
      for (const channel of call.channels) channel.close();
      if (message.ok) call.resolve(message.v);
      else call.reject(message.e);
    } else if (message.k === "c") {
      const channel = channels.get(message.id);
      if (channel) channel.onmessage(message.m);
    } else if (message.k === "e") {
      for (const [id, listener] of listeners) {
        if (listener.event === message.n) listener.handler({ event: message.n, id, payload: message.p });
      }
    }
  }

  function receive(batch) {
    for (const message of batch) {
      try {
        deliver(message);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__kivo_receive", { value: receive });
  Object.defineProperty(window, "__KIVO__", {
    value: Object.freeze({ label: __LABEL__, invoke, listen, Channel }),
    enumerable: true,
  });
})();
)JS";

}  // namespace

// The label is put in as a JSON string, quotes and escapes included, which is also a valid
// JavaScript literal: main becomes "main". It has to be valid UTF-8, since dump() throws on
// anything else.
std::string bridge_script(std::string_view label) {
  std::string script = kScript;
  const std::string placeholder = "__LABEL__";
  // Only the first occurrence is replaced, and the script holds just one. Without it find() gives
  // npos and replace() throws, so a rename must change the script and this placeholder together.
  script.replace(script.find(placeholder), placeholder.size(), Json(std::string(label)).dump());
  return script;
}

}  // namespace kivo
