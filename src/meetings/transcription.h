// Meeting transcription: the meeting's "recording.wav" uploaded to the backend's speech recognition as a
// multipart form, and the recognised text stored as "transcript.txt".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.h"
#include "http/http_client.h"
#include "runtime/runtime.h"
#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kTranscriptionPath = "/v1/audio/transcriptions";
inline constexpr std::string_view kNoMergedRecording = "this meeting has no merged recording.wav";
inline constexpr std::string_view kNoTextField = "ASR response has no 'text' field";
inline constexpr std::string_view kRecordingNotAFile =
    "this meeting's recording.wav is not a regular file (a link, a folder or a device), so it was not "
    "uploaded";

// The form of one upload: the one part "file", file name "recording.wav", type "audio/wav", its content
// read from `recording` from the first byte as the request goes out.
std::vector<MultipartPart> recording_form_part(std::shared_ptr<const BodySource> recording);

// Transcribes meeting `id`: its folder (the messages of `meeting_dir`), "this meeting has no merged
// recording.wav", the recording opened (kRecordingNotAFile for anything but a regular file, never through
// a link; otherwise the operating system's message), the authorised upload streaming the file (its
// messages; a repeated attempt reads the file again from the start), the reply's "text" ("ASR response has
// no 'text' field"), then "transcript.txt" replaced whole with exactly that text, which is the result.
// Memory does not grow with the recording's size. Nothing is written before the text is in hand, so a
// failure leaves an earlier transcript as it was.
Task<Result<std::string>> transcribe_meeting(const App& app, std::string id);

}  // namespace kivo
