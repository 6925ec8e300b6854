// Plays the user's browser for Google sign-in. Installed as the fake shell's URL opener, it visits each
// opened page on a thread of its own (as a browser would, while kivo waits) and follows the redirects: the
// fake backend's authorize page sends it to kivo's loopback listener, whose redirect to the website ends
// the visit. Only pages on 127.0.0.1 are visited; any other URL is merely recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.h"

namespace kivo::testing {

class FakeBrowser {
 public:
  struct Hop {
    std::string url;
    int status = 0;        // 0: no reply
    std::string location;  // of a redirect
  };
  struct Visit {
    std::string opened;
    std::vector<Hop> hops;
    // The loopback address the sign-in page sends the browser back to ("redirect_uri" of the page).
    std::string redirect_uri;
  };
  // Runs on the browser's thread before the opened page is visited, with the loopback listener's port
  // (0 when the page names none). Returning false ends the visit there.
  using Prelude = std::function<bool(std::uint16_t loopback_port)>;

  explicit FakeBrowser(FakeShell& shell);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  void set_prelude(Prelude prelude);
  // Waits until every visit started so far has ended, and returns them all.
  std::vector<Visit> wait_visits(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void visit(std::string url);

  FakeShell& shell_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Prelude prelude_;
  std::vector<Visit> visits_;
  std::vector<std::thread> threads_;
  int running_ = 0;
};

// The "redirect_uri" query value of a sign-in page address, decoded; empty when it has none.
std::string redirect_uri_of(const std::string& auth_url);
// The port of "http://127.0.0.1:{port}"-style address; 0 when it has none.
std::uint16_t port_of(const std::string& url);

}  // namespace kivo::testing
