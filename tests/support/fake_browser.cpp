/*
 * Each opened address is followed by a small HTTP client that reads Location headers itself, so
 * every hop can be recorded with its status and target. The shell's opener counts the visit and
 * starts a thread; that thread checks the address, runs the prelude, fetches up to kMaxHops pages
 * and then publishes the finished visit. The mutex guards the prelude, the visits, the threads and
 * the running count, and waiters are woken when a visit ends.
 */
#include "support/fake_browser.h"

#include <cstdlib>

#include <httplib.h>

#include "support/raw_tcp.h"
#include "util/text.h"

namespace kivo::testing {

namespace {

constexpr std::string_view kLoopbackOrigin = "http://127.0.0.1:";
constexpr int kMaxHops = 5;

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "http://host:port" and "/path?query" of an absolute http URL.
std::pair<std::string, std::string> split_origin(const std::string& url) {
  const auto scheme_end = url.find("://");
  const auto path_start = scheme_end == std::string::npos ? std::string::npos : url.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return {url, "/"};
  return {url.substr(0, path_start), url.substr(path_start)};
}

// One GET on a connection of its own, read until the server closes it. The reply head is read as sent
// (header values are not decoded).
FakeBrowser::Hop fetch(const std::string& url) {
  FakeBrowser::Hop hop;
  hop.url = url;
  const auto [origin, target] = split_origin(url);
  auto connection = RawConnection::connect(port_of(origin));
  if (!connection) return hop;
  connection->send("GET " + target + " HTTP/1.1\r\nHost: " + origin.substr(7) +
                   "\r\nAccept: text/html\r\nConnection: close\r\n\r\n");
  const std::string reply = connection->read_until_closed(std::chrono::seconds(30)).value_or("");
  const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
  // The status needs twelve characters: nine for "HTTP/1.1 " and three digits. A missing or
  // different reply leaves it at 0.
  if (head.starts_with("HTTP/1.1 ") && head.size() >= 12) hop.status = std::atoi(head.substr(9, 3).c_str());
  std::size_t line_start = head.find("\r\n");
  while (line_start != std::string::npos) {
    line_start += 2;
    const auto line_end = head.find("\r\n", line_start);
    const std::string line = head.substr(line_start, line_end - line_start);
    const auto colon = line.find(':');
    if (colon != std::string::npos && ascii_lower(line.substr(0, colon)) == "location") {
      hop.location = std::string(trim_ascii(line.substr(colon + 1)));
    }
    // After the last header line this is npos, which ends the loop; substr has already cut that
    // line at the end of the head.
    line_start = line_end;
  }
  return hop;
}

}  // namespace

std::string redirect_uri_of(const std::string& auth_url) {
  const auto question = auth_url.find('?');
  if (question == std::string::npos) return {};
  const std::string query = auth_url.substr(question + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = std::min(query.find('&', start), query.size());
    const std::string piece = query.substr(start, amp - start);
    if (piece.starts_with("redirect_uri=")) return httplib::detail::decode_url(piece.substr(13), true);
    // For "a=1&redirect_uri=x" the first piece ends at 3 and the next starts at 4. After the last
    // piece start is one past the query's size, which ends the loop.
    start = amp + 1;
  }
  return {};
}

std::uint16_t port_of(const std::string& url) {
  const auto [origin, target] = split_origin(url);
  const auto colon = origin.rfind(':');
  // In an address without a port the last colon is the scheme's own, which lies before the host
  // and so gives 0.
  if (colon == std::string::npos || colon < origin.find("://") + 3) return 0;
  try {
    return static_cast<std::uint16_t>(std::stoi(origin.substr(colon + 1)));
  } catch (...) {
    return 0;
  }
}

FakeBrowser::FakeBrowser(FakeShell& shell) : shell_(shell) {
  shell_.set_url_opener([this](const std::string& url) {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so wait_visits() cannot see zero between the opening of a
    // page and the start of its visit.
    ++running_;
    threads_.emplace_back([this, url] { visit(url); });
  });
}

FakeBrowser::~FakeBrowser() {
  // The opener goes first so that no new thread is started. The threads are then joined without
  // the lock, because each visit needs it to finish.
  shell_.set_url_opener({});
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads)
    thread.join();
}

void FakeBrowser::set_prelude(Prelude prelude) {
  std::lock_guard lock(mutex_);
  prelude_ = std::move(prelude);
}

std::vector<FakeBrowser::Visit> FakeBrowser::wait_visits(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On a timeout the visits finished so far are returned, and those still running are missing from
  // the list.
  changed_.wait_for(lock, timeout, [&] { return running_ == 0; });
  return visits_;
}

void FakeBrowser::visit(std::string url) {
  Visit visit;
  visit.opened = url;
  visit.redirect_uri = redirect_uri_of(url);
  Prelude prelude;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the prelude runs without the lock and may take its time.
    prelude = prelude_;
  }
  bool go_on = url.starts_with(kLoopbackOrigin);
  if (go_on && prelude) go_on = prelude(port_of(visit.redirect_uri));
  for (int hop = 0; go_on && hop < kMaxHops; ++hop) {
    visit.hops.push_back(fetch(url));
    const Hop& last = visit.hops.back();
    const bool back_home = !visit.redirect_uri.empty() && split_origin(url).first == visit.redirect_uri;
    const bool redirect = last.status >= 300 && last.status <= 399 && !last.location.empty();
    if (back_home || !redirect || !last.location.starts_with(kLoopbackOrigin)) break;
    url = last.location;
  }
  {
    std::lock_guard lock(mutex_);
    // The visit is stored and the count lowered under one lock, so a waiter that sees zero also
    // finds this visit.
    visits_.push_back(std::move(visit));
    --running_;
  }
  changed_.notify_all();
}

}  // namespace kivo::testing
