/*
 * Words browser actions and their JSON results as text. describe_browser_action and
 * browser_activity_label phrase an action before its result is known, the first with its raw
 * arguments and the second as a progress label; summarize_browser_result phrases the outcome as a
 * pair, a detailed text and then a short line. They choose by the action's name, so a new action
 * needs a branch in each of the three. Fields are read through tolerant helpers, so an absent one
 * leads to a fallback rather than a failure here.
 */
#include "browser/action_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "agent/presentation.h"

namespace kivo {

namespace {

// Limits both the text shown and the offsets computed from it in get_text_result and
// web_search_result, so the two change together.
constexpr std::size_t kReadMaxChars = 4000;
constexpr std::size_t kTypedTextMaxChars = 40;
constexpr std::size_t kQueryMaxChars = 60;
constexpr std::size_t kTitleMaxChars = 60;
constexpr std::size_t kUrlMaxChars = 90;
constexpr std::size_t kMatchNameMaxChars = 160;
constexpr std::size_t kMatchesPerTab = 8;

// Has to outlive every call, since member() returns a reference to it.
const Json kNull;

// Gives kNull for a non-object as well as for an absent name, so lookups can be chained:
// member(scroll, "y") is null when scroll itself is absent. The reference otherwise points into
// `value`, which must outlive it.
const Json& member(const Json& value, std::string_view name) {
  if (!value.is_object()) return kNull;
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

// The compact JSON text of a member, "null" when absent.
std::string json_text(const Json& value, std::string_view name) {
  return compact_json(member(value, name));
}

// The fallback also replaces a value of another type, but an empty string is kept as it is.
std::string text_or(const Json& value, std::string_view name, std::string_view fallback) {
  const Json& m = member(value, name);
  return m.is_string() ? m.get<std::string>() : std::string(fallback);
}

// Only the JSON value true counts; the string "true" and the number 1 give false.
bool is_true(const Json& value, std::string_view name) {
  const Json& m = member(value, name);
  return m.is_boolean() && m.get<bool>();
}

// A non-negative integer JSON number.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // The JSON library keeps signed and unsigned integers apart, so both kinds are tested. A
  // floating-point 3.0 is neither and gives none.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// An entry's "tab_id" when it is an integer that fits a signed 64-bit integer, else -1.
std::int64_t tab_id_of(const Json& entry) {
  const Json& id = member(entry, "tab_id");
  // The unsigned test has to come first: is_number_integer() is true for unsigned numbers too, and
  // reading 2^63 as signed would turn it negative.
  if (id.is_number_unsigned())
    return id.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(id.get<std::uint64_t>())
               : -1;
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return -1;
}

// Gives the suffix for 0 as well as for 2 and more: "0 tabs", "1 tab", "2 tabs". The result views
// the caller's suffix, so that must stay alive.
std::string_view plural(std::size_t n, std::string_view suffix) {
  return n == 1 ? std::string_view() : suffix;
}

std::string cut_text(const Json& value, std::string_view name, std::size_t max_chars) {
  return truncate_with_ellipsis(member_text(value, name), max_chars);
}

ActionResultText scroll_result(const Json& data) {
  const Json& scroll = member(data, "scroll");
  const std::int64_t y = json_whole_number(member(scroll, "y"));
  const std::int64_t max_y = json_whole_number(member(scroll, "maxY"));
  // Tested before the position, otherwise a page with y and maxY both 0 would be reported as
  // scrolled to its bottom.
  if (max_y <= 0) return {"scrolled (no vertical scroll range)", "Scrolled"};
  // With maxY 1200, y 300 gives "scrolled to y=300 of 1200", while y 1200 or more takes the bottom
  // message.
  if (y < max_y) return {fmt::format("scrolled to y={} of {}", y, max_y), "Scrolled"};
  return {fmt::format("scrolled to y={} of {} — at the bottom, scrolling further is a no-op", y, max_y),
          "Reached the bottom of the page"};
}

// Puts a header before the page text that says which characters it covers and where to go on. The
// range appears only when both offset and total_length are non-negative integers; otherwise the
// plain "page text:" stays.
ActionResultText get_text_result(const Json& data) {
  const std::string text = member_text(data, "text");
  const std::string shown = truncate_with_ellipsis(text, kReadMaxChars);
  const std::uint64_t c = char_count(text);
  std::string header = "page text:";
  const auto offset = non_negative_integer(member(data, "offset"));
  const auto total = non_negative_integer(member(data, "total_length"));
  if (offset && total) {
    // Counts no more than the display limit, so 6000 characters received at offset 0 lead to
    // "continue with offset 4000" and the cut part can still be asked for.
    const std::uint64_t read = std::min<std::uint64_t>(c, kReadMaxChars);
    // Stops at the largest value instead of wrapping round to a small end, which would look like
    // unread text. The subtraction cannot underflow, as read is at most 4000.
    const std::uint64_t end = *offset > std::numeric_limits<std::uint64_t>::max() - read
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : *offset + read;
    // At offset 4000 of 10000 with 4000 characters read, end is 8000 and the header says to
    // continue there. At offset 8000 with 2000 characters, end is 10000 and it says end of text.
    header = end < *total
                 ? fmt::format("page text (chars {}..{} of {} — continue with offset {}):", *offset, end,
                               *total, end)
                 : fmt::format("page text (chars {}..{} of {} — end of text):", *offset, end, *total);
  }
  return {fmt::format("{}\n{}", header, shown), "Read the page"};
}

ActionResultText web_search_result(const Json& data) {
  const std::string text = member_text(data, "text");
  const std::string shown = truncate_with_ellipsis(text, kReadMaxChars);
  // The text is taken to start at character 0, so this count is also the offset of the first
  // character left to read.
  const std::uint64_t c = std::min<std::uint64_t>(char_count(text), kReadMaxChars);
  const std::string url = member_text(data, "url");
  const std::int64_t tab = tab_id_of(data);
  std::string header;
  // With tab 7, 4000 characters and a total of 9000, the header offers a ready get_text action
  // with tab_id 7 and offset 4000. A missing total, or one already covered, gives the short
  // header. The doubled braces are the format library's escape for single ones.
  if (const auto total = non_negative_integer(member(data, "total_length")); total && *total > c)
    header = fmt::format(
        "search results ({}) — tab {}, chars 0..{} of {}; read more with "
        "{{\"action\":\"get_text\",\"tab_id\":{},\"offset\":{}}}:",
        url, tab, c, *total, tab, c);
  else
    header = fmt::format("search results ({}) — tab {}:", url, tab);
  return {fmt::format("{}\n{}", header, shown), "Searched the web"};
}

ActionResultText open_tabs_result(const Json& data) {
  const Json& tabs = member(data, "tabs");
  // Counts the entries, failed ones included, while `opened` leaves those out: three entries with
  // one failure give "opened 3 tab(s):" in the text and "Opened 2 tabs" in the short line.
  const std::size_t entries = tabs.is_array() ? tabs.size() : 0;
  std::string text = fmt::format("opened {} tab(s):\n", entries);
  std::size_t opened = 0;
  if (tabs.is_array()) {
    for (const Json& entry : tabs) {
      const Json& error = member(entry, "error");
      // Only a string marks a failure; a null or absent error counts as opened.
      if (error.is_string()) {
        text +=
            fmt::format("- FAILED {}: {}\n", cut_text(entry, "url", kUrlMaxChars), error.get<std::string>());
      } else {
        text += fmt::format("- tab {}: \"{}\" {}\n", tab_id_of(entry),
                            cut_text(entry, "title", kTitleMaxChars), cut_text(entry, "url", kUrlMaxChars));
        ++opened;
      }
    }
  }
  // Titles and URLs are cut one by one, but error texts are not, so the limit on the whole text is
  // what bounds them.
  return {truncate_with_ellipsis(text, kReadMaxChars),
          fmt::format("Opened {} tab{}", opened, plural(opened, "s"))};
}

ActionResultText search_tabs_result(const Json& data) {
  const Json& results = member(data, "results");
  const std::size_t entries = results.is_array() ? results.size() : 0;
  std::string text = fmt::format("searched {} tab(s):\n", entries);
  std::size_t matches_total = 0;
  if (results.is_array()) {
    for (const Json& entry : results) {
      const std::int64_t tab = tab_id_of(entry);
      const std::string title = cut_text(entry, "title", kTitleMaxChars);
      const std::string url = cut_text(entry, "url", kUrlMaxChars);
      const Json& error = member(entry, "error");
      if (error.is_string()) {
        text +=
            fmt::format("- tab {} \"{}\" ({}): skipped ({})\n", tab, title, url, error.get<std::string>());
        // A skipped tab adds no matches, yet still counts among the tabs searched in the heading
        // and the short line.
        continue;
      }
      const Json& matches = member(entry, "matches");
      const std::size_t count = matches.is_array() ? matches.size() : 0;
      // The total takes in all matches, not just the listed ones: a tab with 12 says "12
      // match(es)", adds 12 here and lists 8 below.
      matches_total += count;
      text += fmt::format("- tab {} \"{}\" ({}): {} match(es)\n", tab, title, url, count);
      for (std::size_t n = 0; n < std::min(count, kMatchesPerTab); ++n) {
        const Json& match = matches[n];
        text += fmt::format("    • [{} {}] {}\n", member_text(match, "role"), member_text(match, "ref"),
                            cut_text(match, "name", kMatchNameMaxChars));
      }
    }
  }
  // Two entries with one match between them give "Searched 2 tabs — 1 match".
  return {truncate_with_ellipsis(text, kReadMaxChars),
          fmt::format("Searched {} tab{} — {} match{}", entries, plural(entries, "s"), matches_total,
                      plural(matches_total, "es"))};
}

}  // namespace

std::string describe_browser_action(const Json& action) {
  const Json& name_value = member(action, "action");
  // "?" equals none of the names below, so an action without a string name is described as "?" by
  // the final return.
  const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string("?");
  const auto text = [&](std::string_view key) { return member_text(action, key); };
  const std::string ref = text("ref");

  if (name == "click") return fmt::format("click {}", ref);
  if (name == "hover") return fmt::format("hover {}", ref);
  if (name == "clear") return fmt::format("clear {}", ref);
  if (name == "type")
    return fmt::format("type \"{}\" into {}", truncate_with_ellipsis(text("text"), kTypedTextMaxChars), ref);
  if (name == "press_key") return fmt::format("press {}", text("keys"));
  if (name == "select_option") {
    // A string label wins over the value, even when the label is empty.
    const std::string choice = member(action, "label").is_string() ? text("label") : text("value");
    return fmt::format("select {} in {}", choice, ref);
  }
  if (name == "set_checked")
    return fmt::format("set {} checked={}", ref, is_true(action, "checked") ? "true" : "false");
  if (name == "scroll") return fmt::format("scroll {}", text_or(action, "direction", "down"));
  if (name == "scroll_to") return fmt::format("scroll to {}", ref);
  if (name == "drag") return fmt::format("drag {} → {}", text("from"), text("to"));
  if (name == "upload_file") return fmt::format("upload {} → {}", text("path"), ref);
  if (name == "navigate") return fmt::format("navigate → {}", text("url"));
  if (name == "new_tab") return fmt::format("open tab {}", text_or(action, "url", "(blank)"));
  if (name == "close_tab") return "close tab";
  // The id is written as JSON, so a number shows as its digits and an absent id as "null".
  if (name == "switch_tab") return fmt::format("switch to tab {}", json_text(action, "tab_id"));
  if (name == "list_tabs") return "list tabs";
  if (name == "open_tabs") {
    const Json& urls = member(action, "urls");
    return fmt::format("open {} tab(s)", urls.is_array() ? urls.size() : 0);
  }
  if (name == "go_back") return "go back";
  if (name == "go_forward") return "go forward";
  if (name == "reload") return "reload";
  if (name == "get_text") {
    const Json& offset = member(action, "offset");
    // Zero, negative, fractional and absent offsets all give the plain wording. The integer test
    // covers signed and unsigned numbers alike.
    const bool positive = offset.is_number_integer() && json_whole_number(offset) > 0;
    return positive ? fmt::format("read page text (offset {})", compact_json(offset)) : "read page text";
  }
  if (name == "get_html") return "read page HTML";
  if (name == "get_links") return "read links";
  if (name == "get_images") return "read images";
  if (name == "find") return fmt::format("find \"{}\"", text("query"));
  if (name == "search_tabs") return fmt::format("search tabs for \"{}\"", text("query"));
  if (name == "web_search")
    return fmt::format("web search \"{}\"", truncate_with_ellipsis(text("query"), kQueryMaxChars));
  if (name == "eval") return "run JavaScript";
  if (name == "wait") return "wait";
  if (name == "screenshot") return "screenshot";
  // A name not listed above is given back unchanged, so the description still tells which action
  // it was.
  return name;
}

// Uses the labels to name the element an action is aimed at, and leaves out details that
// describe_browser_action gives, such as the typed text, the search query and the file path.
std::string browser_activity_label(const Json& action, const RefLabels& labels) {
  const Json& name_value = member(action, "action");
  if (!name_value.is_string()) return "Working";
  const std::string& name = name_value.get_ref<const std::string&>();
  // A lambda, so the label is looked up only in the branches that name an element.
  const auto target = [&] { return element_label_for_ref(action, labels, "ref"); };

  if (name == "click") return fmt::format("Clicking {}", target());
  if (name == "hover") return fmt::format("Hovering over {}", target());
  if (name == "clear") return fmt::format("Clearing {}", target());
  if (name == "type") return fmt::format("Typing into {}", target());
  if (name == "press_key") return fmt::format("Pressing {}", text_or(action, "keys", "a key"));
  if (name == "select_option") return fmt::format("Choosing an option in {}", target());
  if (name == "set_checked")
    return fmt::format("{} {}", is_true(action, "checked") ? "Ticking" : "Unticking", target());
  if (name == "scroll") return fmt::format("Scrolling {}", text_or(action, "direction", "down"));
  if (name == "scroll_to") return fmt::format("Scrolling to {}", target());
  // A drag names its element under "from" rather than "ref", so it cannot use target().
  if (name == "drag") return fmt::format("Dragging {}", element_label_for_ref(action, labels, "from"));
  if (name == "upload_file") return fmt::format("Attaching a file to {}", target());
  if (name == "navigate") return fmt::format("Opening {}", short_url(member_text(action, "url")));
  if (name == "new_tab") return "Opening a new tab";
  if (name == "close_tab") return "Closing the tab";
  if (name == "switch_tab") return "Switching tabs";
  if (name == "list_tabs") return "Checking the open tabs";
  if (name == "open_tabs") return "Opening several tabs";
  if (name == "go_back") return "Going back";
  if (name == "go_forward") return "Going forward";
  if (name == "reload") return "Reloading the page";
  if (name == "get_text") return "Reading the page";
  if (name == "get_html") return "Reading the page source";
  if (name == "get_links") return "Collecting the links";
  if (name == "get_images") return "Collecting the images";
  if (name == "find") return "Searching the page";
  if (name == "search_tabs") return "Searching across tabs";
  if (name == "web_search") return "Searching the web";
  if (name == "eval") return "Running a script";
  if (name == "wait") return "Waiting for the page";
  if (name == "screenshot") return "Taking a screenshot";
  // Unlike describe_browser_action, an unknown name is not shown; it gets the same label as a
  // missing one.
  return "Working";
}

ActionResultText summarize_browser_result(std::string_view name, const Json& data) {
  // Cuts the serialised text, not the value, so a long list may end in the middle of an entry and
  // no longer parse as JSON.
  const auto cut_json = [&](std::string_view key) {
    return truncate_with_ellipsis(json_text(data, key), kReadMaxChars);
  };
  if (name == "find") {
    const Json& matches = member(data, "matches");
    // Anything but an array counts as no matches, while the detailed text still shows the value as
    // it came, or "null" when absent.
    const std::size_t count = matches.is_array() ? matches.size() : 0;
    std::string summary = count == 1  ? std::string("Found 1 match on the page")
                          : count > 1 ? fmt::format("Found {} matches on the page", count)
                                      : std::string("Found no matches on the page");
    return {fmt::format("matches: {}", cut_json("matches")), std::move(summary)};
  }
  if (name == "eval") return {fmt::format("result: {}", cut_json("result")), "Ran a script"};
  if (name == "click") {
    // Only a JSON true reports a page change; without it the click is reported plainly.
    if (is_true(data, "navigated")) return {"clicked (page navigated)", "Clicked — the page changed"};
    return {"clicked", "Clicked"};
  }
  if (name == "scroll") return scroll_result(data);
  // These four share one wording, built from the URL in the result and not from the one in the
  // action.
  if (name == "navigate" || name == "reload" || name == "go_back" || name == "go_forward") {
    const std::string url = member_text(data, "url");
    return {fmt::format("now at {}", url), fmt::format("Opened {}", short_url(url))};
  }
  if (name == "switch_tab") return {fmt::format("now at {}", member_text(data, "url")), "Switched tabs"};
  if (name == "new_tab") return {fmt::format("opened tab {}", json_text(data, "tab_id")), "Opened a new tab"};
  if (name == "get_text") return get_text_result(data);
  if (name == "get_html")
    return {fmt::format("HTML:\n{}", cut_text(data, "html", kReadMaxChars)), "Read the page source"};
  if (name == "get_links") return {fmt::format("links: {}", cut_json("links")), "Collected the links"};
  if (name == "get_images") return {fmt::format("images: {}", cut_json("images")), "Collected the images"};
  if (name == "list_tabs") {
    const Json& tabs = member(data, "tabs");
    const std::size_t count = tabs.is_array() ? tabs.size() : 0;
    // The tab list is given whole, without the limit that find, links and images have.
    return {fmt::format("tabs: {}", json_text(data, "tabs")),
            fmt::format("Found {} open tab{}", count, plural(count, "s"))};
  }
  if (name == "open_tabs") return open_tabs_result(data);
  if (name == "search_tabs") return search_tabs_result(data);
  if (name == "web_search") return web_search_result(data);
  // Reached by names with no wording of their own, such as "type", "hover" or "wait"; their data
  // is not looked at.
  return {"ok", "Done"};
}

}  // namespace kivo
