/*
 * Collects JSON messages for one web view and hands them to its page in batches. Senders append to
 * a pending list under the mutex and post a single flush to the main queue; flush takes the whole
 * list and passes it to the page as one JSON array. The page number, compared under that mutex,
 * keeps out messages and listeners of an earlier page. The functions at the end build the message
 * texts, which are joined unparsed, so each must already be valid JSON.
 */
#include "shell/gtk/bridge_queue.h"

#include <webkit2/webkit2.h>

namespace kivo {
namespace {

constexpr const char* kReceiveBody = "window.__kivo_receive(JSON.parse(batch));";

}  // namespace

BridgeQueue::BridgeQueue(std::shared_ptr<MainQueue> main, std::string label)
    : main_(std::move(main)), label_(std::move(label)) {}

std::uint64_t BridgeQueue::page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

void BridgeQueue::send(std::uint64_t page, std::string message) {
  std::lock_guard lock(mutex_);
  if (page != page_) return;
  pending_.push_back(std::move(message));
  schedule_locked();
}

bool BridgeQueue::send_event(std::string_view event, const std::string& message) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty()) return false;
  // Queued once however many handlers listen: the page's script calls each of them.
  pending_.push_back(message);
  schedule_locked();
  return true;
}

void BridgeQueue::schedule_locked() {
  // The caller holds mutex_. One flush serves everything queued before it runs; the captured
  // shared_ptr keeps the queue alive until then.
  if (scheduled_) return;
  scheduled_ = true;
  main_->post([self = shared_from_this()] { self->flush(); });
}

bool BridgeQueue::reaches(std::uint64_t page) const {
  std::lock_guard lock(mutex_);
  return page == page_ && !view_gone_;
}

void BridgeQueue::attach(WebKitWebView* view) {
  view_ = view;
  std::lock_guard lock(mutex_);
  // view_ belongs to the main thread, so other threads learn from this flag, through reaches(),
  // whether a view is there.
  view_gone_ = view == nullptr;
}

// scheduled_ stays as it is: a flush already posted still runs and takes what the new page has
// queued by then, or finds nothing.
void BridgeQueue::new_page() {
  std::lock_guard lock(mutex_);
  ++page_;
  pending_.clear();
  listeners_.clear();
}

void BridgeQueue::listen(std::uint64_t page, const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  if (page == page_) listeners_[event].insert(handler);
}

void BridgeQueue::unlisten(std::uint64_t page, const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  if (page != page_) return;
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  if (it->second.empty()) listeners_.erase(it);
}

void BridgeQueue::flush() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    // Emptied and unmarked under one lock, so a message queued later posts a new flush, and
    // senders do not wait for the script call.
    batch.swap(pending_);
    scheduled_ = false;
  }
  if (batch.empty() || view_ == nullptr) return;
  // Two brackets, and a comma counted for each message: texts of 10 and 20 bytes reserve 34 and
  // use 33.
  std::size_t size = 2;
  for (const auto& message : batch)
    size += message.size() + 1;
  std::string json;
  json.reserve(size);
  json += '[';
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) json += ',';
    json += batch[i];
  }
  json += ']';
  // The batch travels as the argument of one unchanging function, not inside a script of its own: the
  // engine keeps the compiled form of every distinct script it ran, with its text, for a while, so a new
  // script per batch would keep the texts of the pages' recent messages alive in the web process.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "batch",
                        g_variant_new_take_string(g_strndup(json.data(), json.size())));
  // The engine copies the arguments and takes no reference: a floating one would never be freed.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(view_, kReceiveBody, -1, arguments, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string reply_message(std::uint64_t call, bool ok, const std::string& value_json) {
  // Call 7 answered with [1] becomes {"k":"r","id":7,"ok":true,"v":[1]}; a failure carries "e"
  // instead of "v".
  return std::string(R"({"k":"r","id":)") + std::to_string(call) +
         (ok ? R"(,"ok":true,"v":)" : R"(,"ok":false,"e":)") + value_json + "}";
}

std::string channel_message(std::uint64_t channel, const std::string& value_json) {
  return std::string(R"({"k":"c","id":)") + std::to_string(channel) + R"(,"m":)" + value_json + "}";
}

std::string event_message(std::string_view event, const std::string& payload_json) {
  return std::string(R"({"k":"e","n":)") + json_text(Json(std::string(event))) + R"(,"p":)" + payload_json +
         "}";
}

}  // namespace kivo
