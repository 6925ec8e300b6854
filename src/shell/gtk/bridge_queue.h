// The ordered stream from native code to one web view's page: replies, channel messages and events, each a
// JSON text, delivered in the order queued. Queued from any thread; delivered on the main thread in
// batches, as one call `window.__kivo_receive([...])` per batch (the batch handed over as a JSON argument).
//
// Every page that loads in the web view is a new page: what was queued for the old page and the old page's
// event listeners are dropped, so a reply can never reach a page that did not make the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/main_queue.h"
#include "util/json.h"

typedef struct _WebKitWebView WebKitWebView;

namespace kivo {

class BridgeQueue : public std::enable_shared_from_this<BridgeQueue> {
 public:
  BridgeQueue(std::shared_ptr<MainQueue> main, std::string label);

  const std::string& label() const { return label_; }

  // --- any thread
  // The current page's number.
  std::uint64_t page() const;
  // Queues `message` for page `page`; dropped when another page has loaded since.
  void send(std::uint64_t page, std::string message);
  // Whether what is queued for page `page` can still reach it: it is the current page and its web view is
  // there.
  bool reaches(std::uint64_t page) const;
  // Queues the event for the current page when it listens to `event`; returns whether it did.
  bool send_event(std::string_view event, const std::string& message);

  // --- main thread
  // The web view that receives the batches; null once it is gone.
  void attach(WebKitWebView* view);
  // A new page has loaded.
  void new_page();
  void listen(std::uint64_t page, const std::string& event, std::uint64_t handler);
  void unlisten(std::uint64_t page, const std::string& event, std::uint64_t handler);

 private:
  void schedule_locked();
  void flush();

  const std::shared_ptr<MainQueue> main_;
  const std::string label_;
  mutable std::mutex mutex_;
  std::uint64_t page_ = 1;
  bool view_gone_ = false;
  std::vector<std::string> pending_;
  bool scheduled_ = false;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;  // event -> handler ids
  WebKitWebView* view_ = nullptr;                                          // main thread only
};

// The JSON text of a value for the page; invalid UTF-8 in strings is replaced, never thrown on.
std::string json_text(const OrderedJson& value);
std::string json_text(const Json& value);

// The messages of the protocol (see README.md).
std::string reply_message(std::uint64_t call, bool ok, const std::string& value_json);
std::string channel_message(std::uint64_t channel, const std::string& value_json);
std::string event_message(std::string_view event, const std::string& payload_json);

}  // namespace kivo
