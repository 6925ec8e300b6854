// The page bridge with the real WebKitGTK web view under Xvfb: a page invokes a command that native code
// answers at once and awaits the reply (time per invoke, measured in the page over a batch of 200), and
// events emitted by native code reaching a listener of the page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/gtk_rig.h"

namespace kivo::testing {
namespace {

GtkRig& rig() {
  static std::unique_ptr<GtkRig> instance = [] {
    auto started = GtkRig::start(build_app_context(), {}, [](GtkShell& shell) {
      shell.set_ipc_handler([](IpcRequest request) {
        if (request.command == "ping") return request.reply(OrderedJson(nullptr));
        if (request.command == "blob") {
          return request.reply(OrderedJson(std::string(request.args.value("size", 0), 'x')));
        }
        request.reply(make_error("Command {} not found", request.command));
      });
    });
    if (!started || !(*started)->wait_for_page("main")) {
      std::fprintf(stderr, "the shell did not start\n");
      std::exit(1);
    }
    return std::move(*started);
  }();
  return *instance;
}

constexpr int kBatch = 50;

// Reports the time of one item of a batch of kBatch as the counter "per_item" (seconds).
void count_items(benchmark::State& state) {
  state.counters["per_item"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arg: the size of the reply in bytes (0: null). One iteration: kBatch invokes one after the other, timed in
// the page; the median of the per-invoke times of each batch is the counter "median_invoke" (seconds).
void BM_InvokeRoundTrip(benchmark::State& state) {
  const auto size = state.range(0);
  const std::string call = size == 0 ? "window.__KIVO__.invoke('ping', {})"
                                     : "window.__KIVO__.invoke('blob', {size: " + std::to_string(size) + "})";
  const std::string body =
      "const start = performance.now();"
      "for (let i = 0; i < " +
      std::to_string(kBatch) + "; i++) await " + call +
      ";"
      "return performance.now() - start;";
  std::vector<double> per_invoke;
  for (auto _ : state) {
    auto batch_ms = rig().eval("main", body);
    if (!batch_ms || !batch_ms->is_number()) {
      state.SkipWithError("the page's script failed");
      return;
    }
    state.SetIterationTime(batch_ms->get<double>() / 1000.0);
    per_invoke.push_back(batch_ms->get<double>() / 1000.0 / kBatch);
  }
  count_items(state);
  std::sort(per_invoke.begin(), per_invoke.end());
  if (!per_invoke.empty()) state.counters["median_invoke"] = per_invoke[per_invoke.size() / 2];
}
BENCHMARK(BM_InvokeRoundTrip)->Arg(0)->Arg(16 * 1024)->UseManualTime()->Unit(benchmark::kMillisecond);

// One iteration: kBatch events emitted by native code, then a script round trip that ends once the page
// has them all (each event reaches the page's listener).
void BM_EventDelivery(benchmark::State& state) {
  auto& shell = rig().shell();
  (void)rig().eval(
      "main", "window.ticks = 0; await window.__KIVO__.listen('tick', () => { window.ticks++; }); return 0;");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i)
      (void)shell.emit("tick", OrderedJson{{"i", i}, {"text", "a model chunk"}});
    (void)rig().eval("main", "await window.__KIVO__.invoke('ping', {}); return ticks;");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
  }
  count_items(state);
}
BENCHMARK(BM_EventDelivery)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::testing
