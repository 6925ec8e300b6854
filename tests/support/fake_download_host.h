// A download host on 127.0.0.1 (cpp-httplib) for installer downloads: each path serves a scripted reply —
// a body sent piece by piece with or without Content-Length, an error status, a redirect, or a body cut off
// before its declared end. It records the requests it receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kivo::testing {

struct DownloadReply {
  int status = 200;
  std::string body;
  // Sent in pieces of this size with a short pause between them (0: in one piece).
  std::size_t piece = 0;
  std::chrono::milliseconds gap{5};
  // false: no Content-Length (the body goes out chunked).
  bool content_length = true;
  // The connection closes after this many bytes of a body whose declared length is the whole.
  std::optional<std::size_t> cut_after;
  // A redirect to this address (the status should then be 3xx).
  std::string location;
  // A Content-Length header sent with a body that goes out chunked whatever its length: a server that
  // announces less than it sends.
  std::optional<std::string> announced_length;
};

struct DownloadRequest {
  std::string path;
  std::string accept;
  std::string user_agent;
};

class FakeDownloadHost {
 public:
  FakeDownloadHost();
  ~FakeDownloadHost();
  FakeDownloadHost(const FakeDownloadHost&) = delete;
  FakeDownloadHost& operator=(const FakeDownloadHost&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  // Serves `reply` at `path`; any other path answers 404.
  void serve(const std::string& path, DownloadReply reply);
  std::vector<DownloadRequest> requests() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, DownloadReply> replies_;
  std::vector<DownloadRequest> requests_;
};

}  // namespace kivo::testing
