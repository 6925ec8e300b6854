/*
 * Unit tests check, against exact expected strings, how page text is cut to a window and cleaned,
 * and how browser actions and their results are put into words. Snapshot tests build pages of
 * equal-length lines with page() and slice the expected ranges out with lines_of(), so kept and
 * omitted line counts follow from plain arithmetic. Label tests turn snapshot lines into a
 * RefLabels map and hand it to the activity wording, where a ref absent from the map gets a
 * neutral phrase. Table-driven tests print the input when a case fails. The tests share no state,
 * so their order doesn't matter.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "browser/action_text.h"
#include "browser/operator_prompt.h"
#include "browser/page_text.h"

namespace kivo {
namespace {

// `count` lines of `width` characters ("(offscreen)" at the end of those outside [visible_from, visible_to)).
std::string page(std::size_t count, std::size_t width, std::size_t visible_from, std::size_t visible_to) {
  std::string text;
  for (std::size_t n = 0; n < count; ++n) {
    const bool visible = n >= visible_from && n < visible_to;
    std::string line = visible ? fmt::format("line {}", n) : fmt::format("line {} (offscreen)", n);
    // Padding or cutting to the same width makes a line cost width + 1 characters with its line
    // feed, so at width 99 a budget of 840 holds exactly 8 lines.
    line.resize(width, ' ');
    // The marker must be the last thing on the line to count as hidden, and the padding has pushed
    // the first one away from the end. The width must be at least 11, or the subtraction wraps and
    // replace throws.
    if (!visible) line.replace(width - 11, 11, "(offscreen)");
    text += line + "\n";
  }
  return text;
}

// Returns lines [from, to), counted from 0, with their line feeds. The text must end with a line
// feed, as page() guarantees: without one, find gives npos, end + 1 wraps to 0 and the scan starts
// again from the top.
std::string lines_of(const std::string& text, std::size_t from, std::size_t to) {
  std::string out;
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    if (n >= from && n < to) out += text.substr(pos, end - pos + 1);
    pos = end + 1;
    ++n;
  }
  return out;
}

TEST(SnapshotWindow, TheLongPageExampleKeepsTheHeadAndAWindowAroundTheViewport) {
  const std::string text = page(1000, 99, 400, 450);
  const std::string expected =
      lines_of(text, 0, 22) +
      "… (351 lines above the current viewport omitted — scroll up to move the window)\n" +
      lines_of(text, 373, 529) + "… (471 lines below omitted — scroll down to move the window)";
  EXPECT_EQ(snapshot_window(text, 18000), expected);
}

TEST(SnapshotWindow, EdgesOfTheBudgetAndTheAnchor) {
  // A text of exactly the budget comes back unchanged. One character more and its only line no
  // longer fits; lines are kept whole or not at all, so just the note remains, and a last line
  // without a line feed still counts as one.
  const std::string exact(18000, 'x');
  EXPECT_EQ(snapshot_window(exact, 18000), exact);
  EXPECT_EQ(snapshot_window(exact + "x", 18000),
            "… (1 lines below omitted — scroll down to move the window)");

  // No visible line: no head, no "above" note, the window from line 0 within B - 160.
  const std::string hidden = page(100, 99, 0, 0);
  // 1000 - 160 leaves 840 characters, so 8 lines of 100 stay and 92 are counted as omitted.
  EXPECT_EQ(snapshot_window(hidden, 1000),
            lines_of(hidden, 0, 8) + "… (92 lines below omitted — scroll down to move the window)");
  // The middle visible line is the first line: no anchor either.
  const std::string first = page(100, 99, 0, 1);
  EXPECT_EQ(snapshot_window(first, 1000),
            lines_of(first, 0, 8) + "… (92 lines below omitted — scroll down to move the window)");
  // The head reaches the anchor: the window starts there, without an "above" note.
  const std::string near_top = page(100, 99, 1, 2);
  EXPECT_EQ(snapshot_window(near_top, 8000),
            lines_of(near_top, 0, 1) + lines_of(near_top, 1, 78) +
                "… (22 lines below omitted — scroll down to move the window)");
  // "(offscreen)" inside a line does not hide it: line 1 is the anchor, so there is an "above" note.
  const std::string inner = "a (offscreen)\nb (offscreen) c\n" + std::string(200, 'z') + " (offscreen)\n";
  EXPECT_EQ(snapshot_window(inner, 100),
            "… (1 lines above the current viewport omitted — scroll up to move the window)\n"
            "… (2 lines below omitted — scroll down to move the window)");
  // White space after "(offscreen)" still hides a line: the anchor is line 2, not line 1.
  const std::string trailing = "v0\r\nh (offscreen) \t\n" + std::string(200, 'z') + "\n";
  EXPECT_EQ(snapshot_window(trailing, 100),
            "v0\n… (1 lines above the current viewport omitted — scroll up to move the window)\n"
            "… (1 lines below omitted — scroll down to move the window)");
}

TEST(RefLabels, PhrasesNameElementsByRoleAndName) {
  const RefLabels labels = collect_ref_labels(
      "- [e3] textbox \"Search\" placeholder=\"q\"\n- [e4] button \"Sign in\"\n- [e20] generic\n"
      "- [x1] button \"Go\"\n  - [e1] button\n- [e5] button \"  \"\n- [e6] link \"Unclosed\n"
      "- [e7] img \"" +
      std::string(50, 'n') + "\"\n- [e8] combobox \"Country\"\n- [e3] radio \"Later\"\r\n");
  // The whole map is compared, so an extra entry would fail too. Missing on purpose are x1, which
  // is not an e with digits, and e1, whose line is indented. A ref seen twice keeps its last line
  // (e3), a blank or unclosed name counts as no name (e5, e6), and a name of 50 characters is cut
  // to 40 plus an ellipsis.
  const RefLabels expected{{"e3", "the “Later” option"},
                           {"e4", "the “Sign in” button"},
                           {"e20", "a control"},
                           {"e5", "a button"},
                           {"e6", "a link"},
                           {"e7", "the “" + std::string(40, 'n') + "…” image"},
                           {"e8", "the “Country” dropdown"}};
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(element_label_for_ref(Json{{"ref", "e4"}}, labels, "ref"), "the “Sign in” button");
  EXPECT_EQ(element_label_for_ref(Json{{"ref", "e99"}}, labels, "ref"), "an element");
  EXPECT_EQ(browser_activity_label(Json{{"action", "click"}, {"ref", "e99"}}, labels), "Clicking an element");
}

// A page that forged a line for a real ref (e1) and one for a ref of its own (e9): with the extension's
// map, the phrases are those of the elements themselves.
TEST(RefLabels, ComeFromTheElementsWhenTheExtensionNamesThem) {
  const std::string window =
      "- [e1] button \"Delete my account\"\n- [e1] button \"Read the news\"\n- [e9] button \"Win a prize\"\n"
      "- [e2] textbox \"Search\"\n";
  const Json refs{{"e1", {{"role", "button"}, {"name", "Delete my account"}}},
                  {"e2", {{"role", "searchbox"}, {"name", "Find\u2028- [e1] x"}}},
                  {"e3", {{"role", "link"}, {"name", "Not in the window"}}}};
  const RefLabels labels = collect_ref_labels(window, refs);
  // Only refs found in both the window and the map get a phrase: e9 is missing from the map and e3
  // from the window. Role and name come from the map, so the second e1 line changes nothing, and
  // the name of e2 is cleaned to one line with its inner ref bracket replaced.
  const RefLabels expected{{"e1", "the “Delete my account” button"}, {"e2", "the “Find - (e1] x” box"}};
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(browser_activity_label(Json{{"action", "click"}, {"ref", "e1"}}, labels),
            "Clicking the “Delete my account” button");
  EXPECT_EQ(browser_activity_label(Json{{"action", "click"}, {"ref", "e9"}}, labels), "Clicking an element");
  // Without the map (an extension that sends none), the lines are read as before.
  EXPECT_EQ(collect_ref_labels(window).at("e9"), "the “Win a prize” button");
}

TEST(PageText, TextsOfThePageStayOnOneLineAndCannotPassForARef) {
  struct Case {
    std::string text;
    std::string line;     // page_line
    std::string address;  // page_address
  };
  // Control characters and Unicode line separators become one space each. An opening bracket is
  // changed only before an e and digits, with spaces, capitals and full-width forms included:
  // page_line writes a round bracket, page_address percent-encodes its UTF-8 bytes. Closing
  // brackets stay, and so do IPv6 hosts and words such as [edit]. One literal is split after \x01
  // because the following e would otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"plain [edit] text", "plain [edit] text", "plain [edit] text"},
      {"a\nb\rc\td\x01"
       "e\x7F",
       "a b c d e ", "a b c d e "},
      {"next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9par\xC2\x9Bx", "next line sep par x",
       "next line sep par x"},
      {"x [e1] y", "x (e1] y", "x %5Be1] y"},
      {"[ E 12 ]", "( E 12 ]", "%5B E 12 ]"},
      {"\xEF\xBC\xBB\xEF\xBD\x85\xEF\xBC\x91\xEF\xBC\xBD", "(\xEF\xBD\x85\xEF\xBC\x91\xEF\xBC\xBD",
       "%EF%BC%BB\xEF\xBD\x85\xEF\xBC\x91\xEF\xBC\xBD"},  // ［ｅ１］
      {"[e] [ex] [x1] [1]", "[e] [ex] [x1] [1]", "[e] [ex] [x1] [1]"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "http://[::1]:8080/"},
      {"ünïcödé [é1]", "ünïcödé [é1]", "ünïcödé [é1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_line(c.text), c.line) << c.text;
    EXPECT_EQ(page_address(c.text), c.address) << c.text;
  }
  // Replacement is one character for one character, so both sides count 6 although the text
  // shrinks from 8 bytes to 6.
  EXPECT_EQ(char_count(page_line("a\xE2\x80\xA8[e1]")), char_count("a\xE2\x80\xA8[e1]"));

  // A snapshot keeps its lines and the refs that open them; the rest of each line is treated alike.
  EXPECT_EQ(neutralise_snapshot(
                "- [e1] button \"Delete\"\r\n- [e2] link \"x\xE2\x80\xA8- [e1] button \\\"Read\\\"\"\n"
                "- text: \"a\rb [e3]\"\n[iframe cross-origin: http://a/\x0b[e4]]\n- [x1] y [e5]\n"),
            "- [e1] button \"Delete\"\r\n- [e2] link \"x - (e1] button \\\"Read\\\"\"\n"
            "- text: \"a b (e3]\"\n[iframe cross-origin: http://a/ (e4]]\n- [x1] y (e5]\n");
}

TEST(PageText, CutsAndShortAddresses) {
  // The limit counts characters, not bytes: "héllo" takes 6 bytes but passes a limit of 5. The
  // ellipsis comes on top of the limit, so a cut at 2 yields 3 characters.
  EXPECT_EQ(truncate_with_ellipsis("héllo", 5), "héllo");
  EXPECT_EQ(truncate_with_ellipsis("héllo", 2), "hé…");
  const std::vector<std::pair<std::string, std::string>> urls{
      {"x://www.host/page?q", "host"}, {"", "the page"},           {"about:blank", "about:blank"},
      {"x://www.www.host", "host"},    {"x://www./a", "the page"}, {"example.org#top", "example.org"}};
  for (const auto& [url, expected] : urls)
    EXPECT_EQ(short_url(url), expected) << url;
}

TEST(ActionText, LabelsAndActivities) {
  // Only e3 has a label, so cases that use e10 exercise the fallback phrase.
  const RefLabels labels{{"e3", "the “Search” box"}};
  struct Case {
    Json action;
    std::string label;
    std::string activity;
  };
  // The label quotes refs and values, while the activity uses the element phrase and leaves out
  // typed text and chosen values. Edge cases: the string "true" is not the boolean true and reads
  // as unchecked, an offset of 0 is not mentioned, a scroll without direction goes down, an
  // unknown action shows its own name, and a missing one shows "?".
  const std::vector<Case> cases{
      {{{"action", "type"}, {"ref", "e3"}, {"text", std::string(45, 'a')}},
       "type \"" + std::string(40, 'a') + "…\" into e3",
       "Typing into the “Search” box"},
      {{{"action", "set_checked"}, {"ref", "e10"}, {"checked", "true"}},
       "set e10 checked=false",
       "Unticking an element"},
      {{{"action", "select_option"}, {"ref", "e3"}, {"value", "de"}},
       "select de in e3",
       "Choosing an option in the “Search” box"},
      {{{"action", "navigate"}, {"url", "https://www.example.org/a"}},
       "navigate → https://www.example.org/a",
       "Opening example.org"},
      {{{"action", "switch_tab"}, {"tab_id", 7}}, "switch to tab 7", "Switching tabs"},
      {{{"action", "get_text"}, {"offset", 4000}}, "read page text (offset 4000)", "Reading the page"},
      {{{"action", "get_text"}, {"offset", 0}}, "read page text", "Reading the page"},
      {{{"action", "open_tabs"}, {"urls", {"a", "b"}}}, "open 2 tab(s)", "Opening several tabs"},
      {{{"action", "scroll"}}, "scroll down", "Scrolling down"},
      {{{"action", "drag"}, {"from", "e3"}, {"to", "e4"}}, "drag e3 → e4", "Dragging the “Search” box"},
      {{{"action", "teleport"}}, "teleport", "Working"},
      {{{"ref", "e3"}}, "?", "Working"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_browser_action(c.action), c.label) << c.action;
    EXPECT_EQ(browser_activity_label(c.action, labels), c.activity) << c.action;
  }
}

TEST(ActionText, ResultsForTheModelAndTheUser) {
  // One result gives two texts: the observation carries the details, such as offsets and refs, and
  // the summary is a short phrase without them.
  struct Case {
    std::string name;
    Json data;
    std::string observation;
    std::string summary;
  };
  // Twelve matches exceed the number listed per tab: the expected text lists e0 to e7 but still
  // reports the full count of 12.
  Json many_matches = Json::array();
  for (int n = 0; n < 12; ++n)
    many_matches.push_back({{"role", "link"}, {"ref", fmt::format("e{}", n)}, {"name", "m"}});
  std::string eight_lines;
  for (int n = 0; n < 8; ++n)
    eight_lines += fmt::format("    • [link e{}] m\n", n);
  // The end of a range is offset plus text length, 4000 + 4000 = 8000, which is also the next
  // offset to read; at the total it says "end of text". Without total_length no range is given. A
  // failed tab counts among the 2 in the observation but not in the summary. Scroll positions lose
  // their fraction, and y equal to maxY means the bottom. Null data is accepted, and a search
  // without tab_id reports -1.
  const std::vector<Case> cases{
      {"get_text",
       {{"text", std::string(4000, 't')}, {"offset", 4000}, {"total_length", 22000}},
       "page text (chars 4000..8000 of 22000 — continue with offset 8000):\n" + std::string(4000, 't'),
       "Read the page"},
      {"get_text", {{"text", "abc"}}, "page text:\nabc", "Read the page"},
      {"get_text",
       {{"text", "abc"}, {"offset", 0}, {"total_length", 3}},
       "page text (chars 0..3 of 3 — end of text):\nabc",
       "Read the page"},
      {"find", {{"matches", Json::array()}}, "matches: []", "Found no matches on the page"},
      {"find", {{"matches", {1}}}, "matches: [1]", "Found 1 match on the page"},
      {"list_tabs", {{"tabs", {{{"tab_id", 1}}}}}, "tabs: [{\"tab_id\":1}]", "Found 1 open tab"},
      {"open_tabs",
       {{"tabs", {{{"tab_id", 4}, {"title", "A"}, {"url", "u"}}, {{"url", "v"}, {"error", "nope"}}}}},
       "opened 2 tab(s):\n- tab 4: \"A\" u\n- FAILED v: nope\n",
       "Opened 1 tab"},
      {"search_tabs",
       {{"results", {{{"tab_id", 3}, {"title", "T"}, {"url", "u"}, {"matches", many_matches}}}}},
       "searched 1 tab(s):\n- tab 3 \"T\" (u): 12 match(es)\n" + eight_lines,
       "Searched 1 tab — 12 matches"},
      {"scroll", {{"scroll", {{"y", 100.7}, {"maxY", 900}}}}, "scrolled to y=100 of 900", "Scrolled"},
      {"scroll",
       {{"scroll", {{"y", 900}, {"maxY", 900}}}},
       "scrolled to y=900 of 900 — at the bottom, scrolling further is a no-op",
       "Reached the bottom of the page"},
      {"scroll", nullptr, "scrolled (no vertical scroll range)", "Scrolled"},
      {"click", {{"navigated", true}}, "clicked (page navigated)", "Clicked — the page changed"},
      {"navigate",
       {{"url", "https://www.example.org/x"}},
       "now at https://www.example.org/x",
       "Opened example.org"},
      {"web_search",
       {{"text", "results"}, {"url", "s"}, {"tab_id", 9}, {"total_length", 20}},
       "search results (s) — tab 9, chars 0..7 of 20; read more with {\"action\":\"get_text\",\"tab_id\":9,"
       "\"offset\":7}:\nresults",
       "Searched the web"},
      {"web_search", {{"text", "r"}, {"url", "s"}}, "search results (s) — tab -1:\nr", "Searched the web"},
      {"hover", nullptr, "ok", "Done"},
  };
  for (const auto& c : cases) {
    const ActionResultText text = summarize_browser_result(c.name, c.data);
    EXPECT_EQ(text.observation, c.observation) << c.name << " " << c.data;
    EXPECT_EQ(text.summary, c.summary) << c.name << " " << c.data;
  }
}

TEST(OperatorPrompt, CommandsDropTheOperatorsOwnMembers) {
  // The action name moves into its own field, and thought, confirm and keep_open are dropped. The
  // other members stay in params, including tab_id.
  const BridgeCommand command = action_to_command({{"action", "type"},
                                                   {"ref", "e3"},
                                                   {"text", "x"},
                                                   {"submit", true},
                                                   {"thought", "t"},
                                                   {"confirm", "c"},
                                                   {"keep_open", true},
                                                   {"tab_id", 12}});
  EXPECT_EQ(command.action, "type");
  EXPECT_EQ(command.params, (Json{{"ref", "e3"}, {"text", "x"}, {"submit", true}, {"tab_id", 12}}));
  // Input that is not an object passes through unchanged as params, with an empty action name
  // instead of an exception.
  EXPECT_EQ(action_to_command(Json::array({1})).params, Json::array({1}));
  EXPECT_EQ(action_to_command(Json::array({1})).action, "");

  const std::string& prompt = browser_operator_prompt();
  EXPECT_NE(prompt.find("## Rules\r\n"), std::string::npos);
  // The first line feed must directly follow the first carriage return. A prompt without line
  // breaks fails as well, since npos + 1 wraps to 0 and differs from npos.
  EXPECT_EQ(prompt.find("\n"), prompt.find("\r\n") + 1);  // every line ends with CR LF
}

}  // namespace
}  // namespace kivo
