// From a chunk of a streamed model reply arriving on the socket to its "delta" message on the channel of
// run_text_action: a loopback server writes one event per iteration on a chunked reply and the time until
// the channel receives the piece is taken (libcurl's transfer thread, the hand-over to the runtime, the
// stream reader and the channel). The median is reported as "median_us"; the bar is under 5 ms.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "app/dispatcher.h"
#include "support/backend_rig.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Counts the channel's messages and stamps the last one.
class TimingChannel : public kivo::IpcChannel {
 public:
  std::uint64_t id() const override { return 1; }
  void send(const kivo::OrderedJson& /*message*/) override {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      ++count_;
      last_ = now;
    }
    changed_.notify_all();
  }
  // Waits for message number `n` (from 1) and gives the time it arrived.
  Clock::time_point wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= n; });
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
  Clock::time_point last_;
};

// A model endpoint on 127.0.0.1 that answers one request with a chunked event stream written on demand.
class ChunkServer {
 public:
  ChunkServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  std::string base_url() const {
    return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port());
  }

  // Accepts the request, reads its head and body, and sends the reply's head.
  void accept() {
    socket_.emplace(io_);
    acceptor_.accept(*socket_);
    asio::streambuf buffer;
    const std::size_t head_size = asio::read_until(*socket_, buffer, "\r\n\r\n");
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_size);
    buffer.consume(head_size);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = head.find("content-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
    if (buffer.size() < length) asio::read(*socket_, buffer, asio::transfer_exactly(length - buffer.size()));
    write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
  }
  void chunk(std::string_view data) { write(fmt::format("{:x}\r\n{}\r\n", data.size(), data)); }
  void finish() { write("0\r\n\r\n"); }

 private:
  void write(std::string_view bytes) { asio::write(*socket_, asio::buffer(bytes.data(), bytes.size())); }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<tcp::socket> socket_;
};

std::string event(std::string_view content) {
  return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n", content);
}

void BM_ChunkToChannelMessage(benchmark::State& state) {
  kivo::testing::BackendRig rig;
  rig.sign_in();
  ChunkServer server;
  rig.settings->replace([&] {
    kivo::AppConfig config = rig.settings->get();
    config.backend_url = server.base_url();
    return config;
  }());
  kivo::install_command_dispatcher(rig.app);

  auto channel = std::make_shared<TimingChannel>();
  std::mutex reply_mutex;
  std::condition_variable replied;
  std::optional<bool> reply_ok;
  kivo::IpcRequest request;
  request.window_label = "popover";
  request.command = "run_text_action";
  request.args = kivo::Json{{"action", "improve"},
                            {"text", "some text"},
                            {"instruction", nullptr},
                            {"history", kivo::Json::array()},
                            {"onEvent", {{kivo::kChannelKey, 1}}}};
  request.open_channel = [channel](std::uint64_t) { return channel; };
  request.reply = [&](kivo::Result<kivo::OrderedJson> result) {
    {
      std::lock_guard lock(reply_mutex);
      reply_ok = result.ok();
    }
    replied.notify_all();
  };
  rig.shell.send_ipc(std::move(request));
  server.accept();

  std::vector<double> latencies;
  std::size_t sent = 0;
  for (auto _ : state) {
    const std::string piece = event(sent % 2 == 0 ? "Grüße, " : "and more words ");
    const auto written = Clock::now();
    server.chunk(piece);
    const auto arrived = channel->wait_for(++sent);
    const std::chrono::duration<double> latency = arrived - written;
    state.SetIterationTime(latency.count());
    latencies.push_back(latency.count() * 1e6);
  }
  server.chunk("data: [DONE]\n\n");
  server.finish();
  {
    std::unique_lock lock(reply_mutex);
    replied.wait(lock, [&] { return reply_ok.has_value(); });
  }
  if (!*reply_ok) state.SkipWithError("run_text_action failed");

  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
  }
  rig.runtime.stop();
  for (int i = 0; i < 500 && kivo::http_transfers_running() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
BENCHMARK(BM_ChunkToChannelMessage)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
