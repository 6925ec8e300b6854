// A command's round trip through the browser bridge to a paired fake extension on loopback (queued,
// written by the connection's writer, answered by the extension, read and matched by id, handed back to
// the waiting task), next to a bare WebSocket echo round trip over loopback with the same library in the
// same run. Each is timed inside a task, one round trip after the other; the counters give the median and
// the 99th percentile of one round trip in microseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/bridge_frames.h"
#include "browser/bridge_requests.h"
#include "browser/bridge_server.h"
#include "browser/browser_state.h"
#include "context/app.h"
#include "support/fake_extension.h"
#include "support/fake_shell.h"

namespace kivo::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kBatch = 200;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
const Json kParams = {{"ref", "e12"}, {"text", "kivo benchmark"}};

// Sets the median and 99th percentile of `samples` (microseconds) as counters.
void report(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// --- the bridge
// ---------------------------------------------------------------------------------------------

struct BridgeRig {
  BridgeRig() {
    auto started = BridgeServer::start(app, state, 0, "bench-token");
    if (!started) std::abort();
    server = *started;
    auto paired = FakeExtension::paired(server->port(), "bench-token", [this](const Json&) {
      answered.store(std::chrono::steady_clock::now().time_since_epoch().count());
      return ok_reply({{"navigated", false}});
    });
    if (!paired) {
      std::fprintf(stderr, "pairing failed: %s\n", paired.error().message().c_str());
      std::abort();
    }
    extension = std::move(*paired);
    while (!browser_connected(*state))
      std::this_thread::yield();
  }
  ~BridgeRig() {
    extension.reset();
    runtime.stop();
  }

  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  std::shared_ptr<BrowserState> state = app.manage(std::make_shared<BrowserState>());
  std::shared_ptr<BridgeServer> server;
  std::unique_ptr<FakeExtension> extension;
  // When the extension last answered (steady clock ticks), set on its thread.
  std::atomic<std::chrono::steady_clock::rep> answered{0};
};

// One round trip's time, and its two halves: until the extension answers, and from then on.
struct Sample {
  double round_trip;
  double out;
  double back;
};

Task<std::vector<Sample>> bridge_batch(BridgeRig& rig) {
  std::vector<Sample> samples;
  for (int i = 0; i < kBatch; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Json params = kParams;
    auto reply = co_await browser_request(*rig.state, "type", std::move(params));
    if (!reply) throw std::runtime_error(reply.error().message());
    const auto end = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point answered(
        std::chrono::steady_clock::duration(rig.answered.load()));
    samples.push_back(
        {Micros(end - start).count(), Micros(answered - start).count(), Micros(end - answered).count()});
  }
  co_return samples;
}

// The counters "out_us" and "back_us" are the medians of the two halves of a round trip: from the call until
// the extension answers (the command queued, written, read and parsed by the extension) and from there until
// the call returns (the reply written, read, parsed, matched and handed to the waiting task).
void BM_BridgeCommandRoundTrip(benchmark::State& state) {
  BridgeRig rig;
  std::vector<double> samples, out, back;
  for (auto _ : state) {
    auto batch = asio::co_spawn(rig.runtime.executor(), bridge_batch(rig), asio::use_future).get();
    double total = 0;
    for (const Sample& sample : batch) {
      total += sample.round_trip;
      samples.push_back(sample.round_trip);
      out.push_back(sample.out);
      back.push_back(sample.back);
    }
    state.SetIterationTime(total / 1e6);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  report(state, samples);
  std::sort(out.begin(), out.end());
  std::sort(back.begin(), back.end());
  if (!out.empty()) {
    state.counters["out_us"] = out[out.size() / 2];
    state.counters["back_us"] = back[back.size() / 2];
  }
}
BENCHMARK(BM_BridgeCommandRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- the bare echo
// ------------------------------------------------------------------------------------------

Task<void> echo_session(tcp::socket socket) {
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  auto [accepted] = co_await ws.async_accept(kAsTuple);
  if (accepted) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, read] = co_await ws.async_read(buffer, kAsTuple);
    if (read_error) co_return;
    ws.text(ws.got_text());
    auto [write_error, written] = co_await ws.async_write(buffer.data(), kAsTuple);
    if (write_error) co_return;
    buffer.consume(buffer.size());
  }
}

Task<void> echo_server(std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    tcp::socket socket(asio::make_strand(acceptor->get_executor()));
    auto [error] = co_await acceptor->async_accept(socket, kAsTuple);
    if (error) co_return;
    asio::co_spawn(socket.get_executor(), echo_session(std::move(socket)), asio::detached);
  }
}

struct EchoRig {
  EchoRig() {
    acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(runtime.executor()),
                                               tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    asio::co_spawn(acceptor->get_executor(), echo_server(acceptor), asio::detached);
    beast::get_lowest_layer(client).connect(acceptor->local_endpoint());
    client.handshake("127.0.0.1", "/");
    client.text(true);
    client_thread = std::thread([this] { client_io.run(); });
  }
  ~EchoRig() {
    work.reset();
    asio::post(client_io, [this] { beast::get_lowest_layer(client).close(); });
    client_thread.join();
    asio::post(acceptor->get_executor(), [a = acceptor] { a->close(); });
    runtime.stop();
  }

  Runtime runtime{2};
  std::shared_ptr<tcp::acceptor> acceptor;
  asio::io_context client_io;
  asio::executor_work_guard<asio::io_context::executor_type> work{client_io.get_executor()};
  websocket::stream<beast::tcp_stream> client{client_io};
  std::thread client_thread;
};

// The same message size as a command frame of the bridge benchmark.
std::string echo_message() {
  return command_frame("6f1c1d2e-8a4b-4c3d-9e2f-1a2b3c4d5e6f", "type", kParams);
}

Task<std::vector<double>> echo_batch(EchoRig& rig, std::string message) {
  std::vector<double> samples;
  beast::flat_buffer buffer;
  for (int i = 0; i < kBatch; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto [write_error, written] = co_await rig.client.async_write(asio::buffer(message), kAsTuple);
    auto [read_error, read] = co_await rig.client.async_read(buffer, kAsTuple);
    if (write_error || read_error) throw std::runtime_error("echo failed");
    buffer.consume(buffer.size());
    samples.push_back(Micros(std::chrono::steady_clock::now() - start).count());
  }
  co_return samples;
}

void BM_BareWebSocketEchoRoundTrip(benchmark::State& state) {
  EchoRig rig;
  const std::string message = echo_message();
  std::vector<double> samples;
  for (auto _ : state) {
    auto batch = asio::co_spawn(rig.client_io, echo_batch(rig, message), asio::use_future).get();
    double total = 0;
    for (const double sample : batch)
      total += sample;
    state.SetIterationTime(total / 1e6);
    samples.insert(samples.end(), batch.begin(), batch.end());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  report(state, samples);
}
BENCHMARK(BM_BareWebSocketEchoRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::testing
