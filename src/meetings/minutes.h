// Meeting minutes: the meeting's transcript summarised by the chat model into Markdown minutes, streamed,
// and stored as "minutes.md" once the whole answer is in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "context/app.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"

namespace kivo {

// The request carries at most this many characters (not bytes) of the transcript; the rest is dropped.
inline constexpr std::size_t MAX_TRANSCRIPT_CHARS = 400000;

inline constexpr std::string_view MINUTES_SYSTEM_PROMPT =
    "You are a precise meeting-minutes writer. From the transcript, produce markdown with these sections: "
    "## Summary (3-6 sentences), ## Key Points (bullets), ## Decisions (bullets; 'None recorded' if none), "
    "## Action Items (bullets as '- [ ] owner if known: task'; 'None recorded' if none). Base everything "
    "strictly on the transcript — do not invent names, dates, or commitments.";

inline constexpr std::string_view kTranscribeFirst = "transcribe this meeting before generating minutes";

// The system message, then {"role": "user", "content": "TRANSCRIPT:\n" + the first MAX_TRANSCRIPT_CHARS
// characters of `transcript`}.
Json minutes_messages(std::string_view transcript);

// Writes the minutes of meeting `id`: its folder (the messages of `meeting_dir`), its "transcript.txt" as
// UTF-8 ("transcribe this meeting before generating minutes" otherwise), the streamed answer at reasoning
// effort "low" (the messages of `stream_chat_completion`), then "minutes.md" replaced whole with the
// answer, which is the result. A failure before the answer is whole leaves earlier minutes as they were.
Task<Result<std::string>> generate_minutes(const App& app, std::string id);

}  // namespace kivo
