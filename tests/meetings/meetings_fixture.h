// A private application data folder for the meeting tests, meetings made in it by hand, and a capture that
// records (the host's capture never does), so that stopping and the watcher can be exercised.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/meeting_folders.h"
#include "meetings/recording.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::testing {

class MeetingsHome {
 public:
  MeetingsHome() { env_.set("XDG_DATA_HOME", (dir_ / "data").string()); }

  std::filesystem::path data() const { return dir_ / "data" / "com.vandrel.kivo"; }
  std::filesystem::path recordings() const { return data() / "recordings"; }
  std::filesystem::path outside() const { return dir_ / "outside"; }

  // A meeting folder named `id`, with "meta.json" holding `meta` when given.
  std::filesystem::path make_meeting(const std::string& id, std::optional<std::string> meta = std::nullopt) {
    const auto folder = recordings() / id;
    std::filesystem::create_directories(folder);
    if (meta) write_text_file(folder / "meta.json", *meta);
    return folder;
  }

  // The names of the entries of the recordings folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(recordings(), ec))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// A capture that always starts and, when stopped, leaves `wav` as "recording.wav" (nothing when empty).
class RecordingCapture final : public AudioCapture {
 public:
  explicit RecordingCapture(std::string wav = {}) : wav_(std::move(wav)) {}

  Status start(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    started_.push_back(folder);
    return {};
  }
  void stop(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    stopped_.push_back(folder);
    if (!wav_.empty()) write_text_file(folder / "recording.wav", wav_);
  }

  std::vector<std::filesystem::path> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::filesystem::path> stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::string wav_;
  std::vector<std::filesystem::path> started_;
  std::vector<std::filesystem::path> stopped_;
};

// A small but real WAV file: 16-bit mono PCM at 8 kHz, a few samples, zero and high bytes included.
inline std::string tiny_wav() {
  const std::string samples("\x00\x00\xff\x7f\x01\x80\x00\x00", 8);
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  };
  auto le16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  };
  std::string wav = "RIFF" + le32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVEfmt " + le32(16) +
                    le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" +
                    le32(static_cast<std::uint32_t>(samples.size())) + samples;
  return wav;
}

}  // namespace kivo::testing
