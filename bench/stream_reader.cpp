// The stream reader's overhead per network chunk: decoding, line splitting and JSON parsing of the data lines
// of a streamed model reply, for the chunk shapes seen in practice.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "llm/stream_reader.h"
#include "support/fake_backend.h"

namespace {

// A reply of `events` pieces of mixed-script text, as the backend streams it.
std::string reply_body(int events) {
  std::vector<std::string> pieces;
  for (int i = 0; i < events; ++i)
    pieces.push_back(i % 3 == 0 ? "Grüße aus " : i % 3 == 1 ? "日本語の文 " : "and some words ");
  return kivo::testing::sse_body(pieces);
}

// Feeds the whole reply in chunks of `chunk` bytes; reports the time per chunk.
void run(benchmark::State& state, std::size_t chunk) {
  const std::string body = reply_body(200);
  const std::vector<std::string> chunks = kivo::testing::split_every(body, chunk);
  std::size_t pieces = 0;
  for (auto _ : state) {
    kivo::DataStreamReader reader;
    for (const auto& c : chunks)
      reader.feed(c, [&](const std::string&) { ++pieces; });
    benchmark::DoNotOptimize(reader.text().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunks.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["ns_per_chunk"] =
      benchmark::Counter(static_cast<double>(state.iterations() * chunks.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(pieces);
}

// One event per chunk (the usual case: the server flushes after each event).
void BM_OneEventPerChunk(benchmark::State& state) {
  const std::string body = reply_body(200);
  std::vector<std::string> chunks;
  for (std::size_t start = 0; start < body.size();) {
    const std::size_t end = body.find("\n\n", start);
    const std::size_t stop = end == std::string::npos ? body.size() : end + 2;
    chunks.push_back(body.substr(start, stop - start));
    start = stop;
  }
  for (auto _ : state) {
    kivo::DataStreamReader reader;
    for (const auto& c : chunks)
      reader.feed(c, {});
    benchmark::DoNotOptimize(reader.text().size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunks.size()));
  state.counters["ns_per_chunk"] =
      benchmark::Counter(static_cast<double>(state.iterations() * chunks.size()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OneEventPerChunk)->Unit(benchmark::kMicrosecond);

// Small chunks that split lines and characters.
void BM_SmallOddChunks(benchmark::State& state) {
  run(state, 7);
}
BENCHMARK(BM_SmallOddChunks)->Unit(benchmark::kMicrosecond);

// Large chunks holding many events (a burst read at once).
void BM_LargeChunks(benchmark::State& state) {
  run(state, 16384);
}
BENCHMARK(BM_LargeChunks)->Unit(benchmark::kMicrosecond);

}  // namespace
