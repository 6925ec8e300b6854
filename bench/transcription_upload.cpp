// Memory of kivo while it uploads a meeting's recording for transcription: a two-hour recording, 16 kHz
// mono 16-bit (230 MB: a WAV header, then silence written as a sparse file), sent by transcribe_meeting to
// kivo-fake-backend, which runs as a program of its own (its memory is not counted) and keeps only the
// first megabyte of what it receives. This process's resident set is taken just before each upload
// ("start_rss_mb") and at its peak during the upload ("peak_rss_mb"; the bar: under 64 MB, whatever the
// recording's size). "MB/s" is the upload's rate on loopback.
//
//   bench_transcription_upload [--benchmark_repetitions=N]   (kivo-fake-backend is taken beside it)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "backend/backend_state.h"
#include "context/app.h"
#include "meetings/meeting_folders.h"
#include "meetings/transcription.h"
#include "settings/config_state.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "support/child_process.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo;

constexpr std::uint32_t kSampleRate = 16'000;
constexpr std::uint32_t kSeconds = 2 * 60 * 60;
constexpr std::uint64_t kDataBytes = std::uint64_t{kSampleRate} * 2 * kSeconds;  // 16-bit mono
constexpr const char* kMeetingId = "20240301-100000";
constexpr int kUploads = 3;
// Transcripts kivo-fake-backend has ready: enough for a few repetitions.
constexpr int kScriptedReplies = 64;

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
          static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}
std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// A PCM WAV file of kDataBytes of silence; the samples are a hole in the file, not written blocks.
void write_recording(const fs::path& path) {
  const std::string header = "RIFF" + le32(static_cast<std::uint32_t>(36 + kDataBytes)) + "WAVEfmt " +
                             le32(16) + le16(1) + le16(1) + le32(kSampleRate) + le32(kSampleRate * 2) +
                             le16(2) + le16(16) + "data" + le32(static_cast<std::uint32_t>(kDataBytes));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header;
  }
  fs::resize_file(path, header.size() + kDataBytes);
}

// A "kB" figure of /proc/self/status, in MB.
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

// Sets the peak resident set (VmHWM) back to the resident set now.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

fs::path beside_this_program(const std::string& name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

void BM_TranscribeTwoHourRecording(benchmark::State& state) {
  testing::TempDir home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  auto recordings = recordings_dir();
  if (!recordings) return state.SkipWithError(recordings.error().message().c_str());
  const fs::path folder = *recordings / kMeetingId;
  fs::create_directories(folder);
  write_recording(folder / "recording.wav");

  // kivo-fake-backend with a transcript for every upload; it prints its port and a token pair it issued.
  std::string script = "[";
  for (int i = 0; i < kScriptedReplies; ++i)
    script += fmt::format("{}{{\"endpoint\": \"transcription\", \"text\": \"upload {}\"}}", i ? ", " : "", i);
  script += "]";
  testing::write_text_file(home / "script.json", script);
  auto backend = testing::ChildProcess::start(
      {beside_this_program("kivo-fake-backend").string(), "--script", (home / "script.json").string()});
  if (!backend)
    return state.SkipWithError(("cannot start kivo-fake-backend: " + backend.error().message()).c_str());
  const auto port = (*backend)->read_line(std::chrono::seconds(10));
  const auto pair = (*backend)->read_line(std::chrono::seconds(10));
  if (!port || !pair) return state.SkipWithError("kivo-fake-backend did not start");
  const Json tokens = Json::parse(*pair);

  testing::FakeShell shell;
  Runtime runtime;
  App app{shell, runtime};
  AppConfig config = app_config_default();
  config.backend_url = "http://127.0.0.1:" + *port;
  app.manage(std::make_shared<ConfigState>(config));
  const auto backend_state = register_backend_state(
      app, testing::memory_protection(), [dir = home / "config"] { return Result<fs::path>(dir); });
  testing::run_task(runtime, set_tokens(app, AuthTokens{tokens["access_token"], tokens["refresh_token"]}));

  double start_rss = 0;
  double peak_rss = 0;
  int uploads = 0;
  for (auto _ : state) {
    start_rss = std::max(start_rss, status_mb("VmRSS"));
    reset_peak_rss();
    const auto text = testing::run_task(runtime, transcribe_meeting(app, kMeetingId));
    peak_rss = std::max(peak_rss, status_mb("VmHWM"));
    if (!text) return state.SkipWithError(text.error().message().c_str());
    ++uploads;
  }
  state.counters["start_rss_mb"] = start_rss;
  state.counters["peak_rss_mb"] = peak_rss;
  state.counters["recording_mb"] = static_cast<double>(kDataBytes + 44) / 1e6;
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(kDataBytes + 44) * uploads / 1e6, benchmark::Counter::kIsRate);
  runtime.stop();
  (void)backend_state->flush(std::chrono::seconds(10));
}
BENCHMARK(BM_TranscribeTwoHourRecording)->Iterations(kUploads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
