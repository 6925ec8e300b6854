// Text functions over the page the browser operator reads: character-counted cuts, short addresses, the
// window of a long page snapshot around what is on screen, and the phrases that name the elements of a
// snapshot by their refs ("the “Search” box"). All are pure; lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/json.h"

namespace kivo {

// The snapshot budget of one operator step, in characters.
inline constexpr std::size_t kSnapshotBudget = 18000;

// Ref ("e12") -> phrase, from one snapshot window.
using RefLabels = std::unordered_map<std::string, std::string>;

// Number of characters of `text` (valid UTF-8).
std::size_t char_count(std::string_view text);

// `text` when it has at most `max_chars` characters, else its first `max_chars` characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

// The host part of a url without leading "www." prefixes ("x://www.host/page?q" -> "host"), or "the page"
// when nothing is left.
std::string short_url(std::string_view url);

// The whole snapshot when it has at most `budget` characters; otherwise its first lines (at most budget/8
// characters, never past the middle visible line), a note on the lines left out above, the lines around the
// middle of the visible ones (a line whose text ends with "(offscreen)" is out of view) and a note on the
// lines left out below.
std::string snapshot_window(std::string_view snapshot, std::size_t budget);

// The phrase of every line of the window of the form '- [eN] role "name" ...'. When `refs` is an object (the
// extension's map from ref to {"role", "name"} of the element itself), a line's phrase comes from its ref's
// entry instead of from the line, and a ref without an entry gets no phrase: a line the page made up can
// then never name what the user is shown.
RefLabels collect_ref_labels(std::string_view window, const Json& refs = Json());

// A text the page controls (a title, an address, a name), on one line and unable to pass for a ref: every
// control character (C0, DEL, C1) and the line and paragraph separators become a space, and an opening
// bracket that a ref could follow ("[e12", "[ E 3", their full-width forms) a parenthesis. Each character
// is replaced by one, so lengths stay the same.
std::string page_line(std::string_view text);

// page_line for an address: a bracket that a ref could follow is percent-encoded instead, so the address
// still names the same place.
std::string page_address(std::string_view url);

// The snapshot treated alike line by line: its line feeds (and a carriage return just before one) stay, as
// does the ref that opens a ref line ("- [e12] ...").
std::string neutralise_snapshot(std::string_view snapshot);

// The phrase of the ref in the action's member `member`, or "an element".
std::string element_label_for_ref(const Json& action, const RefLabels& labels, std::string_view member);

// A JSON number as a signed 64-bit integer, truncated towards zero and saturating; 0 for anything else.
std::int64_t json_whole_number(const Json& value);

// The member's string, or empty when the value is not an object, the member is absent or not a string.
std::string member_text(const Json& value, std::string_view member);

}  // namespace kivo
