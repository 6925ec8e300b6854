/*
 * Prepares text that comes from a web page for the model and for step descriptions. A snapshot has
 * its stray ref look-alikes defused, is cut to a window of whole lines around the visible part,
 * and yields a label for each ref the labelling accepts. Single texts and addresses go through the
 * same defusing loop, which differs only in how it replaces a bracket. Sizes are counted in
 * characters, while the scanning works on UTF-8 bytes. The functions share no state, so they can
 * be called from several threads at once.
 */
#include "browser/page_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/utf8.h"

namespace kivo {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kOffscreen = "(offscreen)";
// Room for the two omission notes, which take about 134 characters without their line counts.
constexpr std::size_t kNoteReserve = 160;
constexpr std::size_t kRefNameMaxChars = 40;

// The lines of a snapshot: split at line feeds, a CR before a line feed dropped, no empty line after a
// final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRoleKinds{{
    {"img", "image"},
    {"link", "link"},
    {"radio", "option"},
    {"button", "button"},
    {"select", "dropdown"},
    {"textbox", "box"},
    {"checkbox", "checkbox"},
    {"combobox", "dropdown"},
    {"searchbox", "box"},
}};

std::string_view kind_of_role(std::string_view role) {
  for (const auto& [word, kind] : kRoleKinds)
    if (word == role) return kind;
  return "control";
}

std::string phrase_of(std::string_view kind, std::string_view name) {
  name = unicode_trim(name);
  return name.empty() ? fmt::format("a {}", kind)
                      : fmt::format("the “{}” {}", truncate_with_ellipsis(name, kRefNameMaxChars), kind);
}

// The byte length of the character at the start of `text` when it is a control character or a line or
// paragraph separator, else 0.
std::size_t break_length(std::string_view text) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x20 || c == 0x7F) return 1;
  // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F; the no-break space, 0xC2 0xA0,
  // lies just above and is kept.
  if (c == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;  // C1
  }
  if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
  return 0;
}

// The byte length of a full-width or ASCII form at the start of `text`, 0 when it is neither.
std::size_t form_length(std::string_view text, char ascii, std::string_view full_width) {
  if (!text.empty() && text[0] == ascii) return 1;
  return text.starts_with(full_width) ? full_width.size() : 0;
}

std::size_t letter_e_length(std::string_view text) {
  if (std::size_t n = form_length(text, 'e', "\xEF\xBD\x85")) return n;  // ｅ
  return form_length(text, 'E', "\xEF\xBC\xA5");                         // Ｅ
}

bool starts_with_digit(std::string_view text) {
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') return true;
  // Full-width digits: U+FF10 to U+FF19.
  return text.size() >= 3 && text.starts_with("\xEF\xBC") && static_cast<unsigned char>(text[2]) >= 0x90 &&
         static_cast<unsigned char>(text[2]) <= 0x99;
}

std::string_view skip_spaces(std::string_view text) {
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t'))
    text.remove_prefix(1);
  return text;
}

// The byte length of an opening bracket at the start of `text` that a ref could follow, else 0.
std::size_t ref_opening_length(std::string_view text) {
  const std::size_t bracket = form_length(text, '[', "\xEF\xBC\xBB");  // ［
  if (bracket == 0) return 0;
  std::string_view rest = skip_spaces(text.substr(bracket));
  const std::size_t e = letter_e_length(rest);
  if (e == 0) return 0;
  // Looks ahead past the bracket but returns only the bracket's length, so the letter and digits
  // are copied unchanged. "[ e 12]" matches, while "[edit]" does not, for want of a digit.
  return starts_with_digit(skip_spaces(rest.substr(e))) ? bracket : 0;
}

// What a bracket that a ref could follow becomes: a parenthesis in a text, its percent-encoding in an
// address (which then still names the same place).
enum class Opening { parenthesis, percent_encoded };

// Only the opening bracket is replaced, which is enough to break the ref form: "see [e4]" becomes
// "see (e4]", and in an address "?q=[e4]" becomes "?q=%5Be4]". Line breaks become spaces, so the
// result is always one line.
void append_neutralised(std::string& out, std::string_view text, Opening opening = Opening::parenthesis) {
  while (!text.empty()) {
    if (const std::size_t n = break_length(text)) {
      out += ' ';
      text.remove_prefix(n);
    } else if (const std::size_t b = ref_opening_length(text)) {
      if (opening == Opening::parenthesis)
        out += '(';
      else
        out += b == 1 ? "%5B" : "%EF%BC%BB";
      text.remove_prefix(b);
    } else {
      // Copying byte by byte does not split characters: the patterns tested above start with an
      // ASCII or a lead byte, so none can match in the middle of a character.
      out += text[0];
      text.remove_prefix(1);
    }
  }
}

// The length of the ref that opens a ref line as the extension writes it ("- [e12]"), else 0.
std::size_t leading_ref_length(std::string_view line) {
  if (!line.starts_with("- [e")) return 0;
  std::size_t n = 4;
  while (n < line.size() && line[n] >= '0' && line[n] <= '9')
    ++n;
  // At least one digit is required and the closing bracket is counted: "- [e12]" gives 7, "- [e]"
  // gives 0.
  return n > 4 && n < line.size() && line[n] == ']' ? n + 1 : 0;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  return utf8_scalar_count(text);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  const std::size_t cut = utf8_first_chars(text, max_chars).size();
  if (cut == text.size()) return std::string(text);
  // The ellipsis comes on top of the limit, so a cut text is max_chars + 1 characters long.
  std::string out(text.substr(0, cut));
  out += kEllipsis;
  return out;
}

std::string short_url(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  while (url.starts_with("www."))
    url.remove_prefix(4);
  return url.empty() ? std::string("the page") : std::string(url);
}

// With a budget of 8000 the head may take 1000 characters. If its lines add up to 900, the reserve
// is 1060 and the room 6940, of which up to 2313 go to lines above the anchor and the rest to the
// anchor and what follows. Lines are taken whole, and each stretch stops at the first that does
// not fit.
std::string snapshot_window(std::string_view snapshot, std::size_t budget) {
  if (char_count(snapshot) <= budget) return std::string(snapshot);

  const std::vector<std::string_view> lines = split_lines(snapshot);
  const std::size_t g = lines.size();
  std::vector<std::size_t> width(g);
  std::vector<std::size_t> visible;
  for (std::size_t n = 0; n < g; ++n) {
    width[n] = char_count(lines[n]) + 1;
    if (!unicode_trim(lines[n]).ends_with(kOffscreen)) visible.push_back(n);
  }
  std::size_t anchor = visible.empty() ? 0 : visible[visible.size() / 2];

  // The head: the top lines, before the anchor, within budget / 8.
  std::size_t head = 0;
  std::size_t reserve = kNoteReserve;
  if (anchor > 0) {
    std::size_t sum = 0;
    while (head < anchor && sum + width[head] <= budget / 8)
      sum += width[head++];
    reserve += sum;
  }
  // The sizes are unsigned, so a plain subtraction would wrap to a huge room when the budget is
  // smaller than the reserve.
  const std::size_t room = budget > reserve ? budget - reserve : 0;

  // The start: up to a third of the room above the anchor, never into the head.
  std::size_t start = anchor;
  for (std::size_t sum = 0; start > head && sum + width[start - 1] <= room / 3; --start)
    sum += width[start - 1];

  // The end: as many lines from the start as the room holds.
  std::size_t end = start;
  for (std::size_t sum = 0; end < g && sum + width[end] <= room; ++end)
    sum += width[end];

  std::string window;
  for (std::size_t n = 0; n < head; ++n) {
    window += lines[n];
    window += '\n';
  }
  if (start > head)
    window += fmt::format("… ({} lines above the current viewport omitted — scroll up to move the window)\n",
                          start - head);
  for (std::size_t n = start; n < end; ++n) {
    window += lines[n];
    window += '\n';
  }
  if (end < g) window += fmt::format("… ({} lines below omitted — scroll down to move the window)", g - end);
  return window;
}

RefLabels collect_ref_labels(std::string_view window, const Json& refs) {
  RefLabels labels;
  for (std::string_view line : split_lines(window)) {
    if (!line.starts_with("- [")) continue;
    line.remove_prefix(3);
    const auto close = line.find(']');
    if (close == std::string_view::npos) continue;
    const std::string_view ref = line.substr(0, close);
    if (ref.empty() || ref.front() != 'e') continue;
    const std::string_view rest = line.substr(close + 1);

    std::size_t word_start = 0;
    while (word_start < rest.size() && is_ascii_space(rest[word_start]))
      ++word_start;
    std::size_t word_end = word_start;
    while (word_end < rest.size() && !is_ascii_space(rest[word_end]))
      ++word_end;
    if (word_end == word_start) continue;

    // Given a refs object, the line supplies only the ref. One that the object does not know, or
    // that has no role there, gets no label, so page text that merely looks like a ref line cannot
    // name an element.
    if (refs.is_object()) {
      // The element's own role and name.
      const auto entry = refs.find(ref);
      if (entry == refs.end()) continue;
      const std::string role = member_text(*entry, "role");
      if (role.empty()) continue;
      labels[std::string(ref)] = phrase_of(kind_of_role(role), page_line(member_text(*entry, "name")));
      continue;
    }

    // Without refs the line itself is read: '- [e5] link "Pricing"' gives the “Pricing” link.
    const std::string_view kind = kind_of_role(rest.substr(word_start, word_end - word_start));
    std::string_view name;
    if (const auto open = rest.find('"'); open != std::string_view::npos) {
      if (const auto second = rest.find('"', open + 1); second != std::string_view::npos)
        name = rest.substr(open + 1, second - open - 1);
    }
    labels[std::string(ref)] = phrase_of(kind, name);
  }
  return labels;
}

std::string page_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_neutralised(out, text);
  return out;
}

std::string page_address(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  append_neutralised(out, url, Opening::percent_encoded);
  return out;
}

std::string neutralise_snapshot(std::string_view snapshot) {
  std::string out;
  out.reserve(snapshot.size());
  while (!snapshot.empty()) {
    const std::size_t end = snapshot.find('\n');
    std::string_view line = snapshot.substr(0, end);
    const bool crlf = end != std::string_view::npos && line.ends_with('\r');
    if (crlf) line.remove_suffix(1);
    // Only the ref that opens the line is kept; a bracket later on is defused, so '- [e4] button
    // "[e9]"' becomes '- [e4] button "(e9]"'. The line end is split off first because the defusing
    // would turn it into a space.
    const std::size_t ref = leading_ref_length(line);
    out += line.substr(0, ref);
    append_neutralised(out, line.substr(ref));
    if (end == std::string_view::npos) break;
    out += crlf ? "\r\n" : "\n";
    snapshot.remove_prefix(end + 1);
  }
  return out;
}

std::string element_label_for_ref(const Json& action, const RefLabels& labels, std::string_view member) {
  if (action.is_object()) {
    const auto it = action.find(member);
    if (it != action.end() && it->is_string()) {
      if (const auto label = labels.find(it->get_ref<const std::string&>()); label != labels.end())
        return label->second;
    }
  }
  return "an element";
}

std::int64_t json_whole_number(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Tested first because the integer test below is also true for unsigned values, and one above
  // the signed maximum must be clamped.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // The bounds are 2^63 as a double; converting a value outside the range would be undefined.
    // Fractions are cut toward zero: -2.9 gives -2.
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    if (d >= 9.2233720368547758e18) return kMax;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::string member_text(const Json& value, std::string_view member) {
  if (!value.is_object()) return {};
  const auto it = value.find(member);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace kivo
