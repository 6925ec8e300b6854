/*
 * One catch-all GET handler records the request, looks up the scripted reply for its path and
 * picks one of three ways to send the body: empty, with its true length, or chunked. Scripts and
 * records are shared between the server's threads and the test under a mutex. The constructor
 * returns once the server is running, so url() can be used at once.
 */
#include "support/fake_download_host.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

namespace kivo::testing {

FakeDownloadHost::FakeDownloadHost() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<DownloadReply> found;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(
          DownloadRequest{req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
      // The reply is copied out, so the lock is not held during the pauses between pieces and
      // serve() may replace the script meanwhile.
      if (const auto it = replies_.find(req.path); it != replies_.end()) found = it->second;
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // Shared with the body callbacks, which run after this handler has returned.
    auto reply = std::make_shared<DownloadReply>(std::move(*found));
    res.status = reply->status;
    if (!reply->location.empty()) res.set_header("Location", reply->location);
    // A piece size of 0 becomes the whole body. A body of 10 bytes with piece 4 goes out as 4, 4
    // and 2 bytes, from offsets 0, 4 and 8.
    const std::size_t piece = reply->piece == 0 ? std::max<std::size_t>(reply->body.size(), 1) : reply->piece;
    const std::size_t sendable = reply->cut_after.value_or(reply->body.size());
    // Writes the next piece from `offset`; false ends the reply (closing the connection when early).
    auto write_piece = [reply, piece, sendable](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= sendable) return false;
      if (offset > 0) std::this_thread::sleep_for(reply->gap);
      const std::size_t size = std::min(piece, sendable - offset);
      return sink.write(reply->body.data() + offset, size);
    };
    if (reply->body.empty() && !reply->cut_after) {
      res.set_content("", "application/octet-stream");
    } else if (reply->content_length && !reply->announced_length) {
      // Declares the full size even when the body is cut: with 10 bytes and cut_after 6, the
      // client is promised 10 and the connection ends after 6.
      res.set_content_provider(reply->body.size(), "application/octet-stream",
                               [write_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return write_piece(offset, sink);
                               });
    } else {
      const bool complete = !reply->cut_after;
      if (reply->announced_length) res.set_header("Content-Length", *reply->announced_length);
      res.set_chunked_content_provider(
          "application/octet-stream",
          [write_piece, sendable, complete](std::size_t offset, httplib::DataSink& sink) {
            if (offset < sendable) return write_piece(offset, sink);
            if (!complete) return false;  // closes the connection mid-body
            // Writes the closing chunk that marks a complete body; a cut reply returns before
            // this, so the client can tell that the end is missing.
            sink.done();
            return true;
          });
    }
  });
  server_->set_keep_alive_timeout(1);
  // Bound before the thread starts, so the port is known here and a failure can be thrown to the
  // caller.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("download host: cannot bind a port on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waiting here means the destructor's stop() meets a server that is already running, even when
  // the host is destroyed at once.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDownloadHost::~FakeDownloadHost() {
  server_->stop();
  thread_.join();
}

std::string FakeDownloadHost::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void FakeDownloadHost::serve(const std::string& path, DownloadReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<DownloadRequest> FakeDownloadHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kivo::testing
