/*
 * Exercises the agent's own tools, from opening apps and files to handing a subtask to the desktop
 * or browser operator, with fakes in place of the platform, the operators and the browser. A test
 * spawns a tool on the runtime, answers its consent question from the test thread if there is one,
 * then checks the result and the calls the fakes recorded. For the browser, use limits and the
 * address check come before consent, and consent is asked with the lock held; connecting, listing
 * tabs, opening the start page, the operator and tab clean-up follow. Use counts carry over
 * between calls, so their order within a test matters.
 */
#include "agent/own_tools.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/detached.hpp>

#include "agent/confirmations.h"
#include "agent/fixture.h"
#include "agent/skills.h"
#include "app/hand_offs.h"
#include "browser/browser_state.h"
#include "support/fake_platform.h"
#include "support/fake_sub_agents.h"
#include "support/temp_dir.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Upper limit for a result that should come; one that is ready sooner is taken at once.
constexpr auto kWait = 10s;

class OwnToolsTest : public AgentFixture {
 protected:
  // The fakes are registered under their interface types, and the polling intervals are cut to
  // milliseconds. Both have to happen before a test spawns its first tool.
  void SetUp() override {
    app.manage<Platform>(platform);
    app.manage<DesktopOperator>(desktop);
    app.manage<BrowserBridge>(bridge);
    state->timings.control_lock_poll = 20ms;
    state->timings.extension_connect_poll = 5ms;
    run = register_run("run-1", "Title", 0);
  }

  // The test's temporary folder is the only allowed root. The call id comes back in the events and
  // in the operator's recorded call, which is how tests tell calls apart.
  OwnToolCall call(Json args, const std::string& call_id = "call-1") {
    OwnToolCall c;
    c.run_id = run->id;
    c.run = run;
    c.call_id = call_id;
    c.args = std::move(args);
    c.roots = {dir.path()};
    return c;
  }

  // Starts `task` on the runtime; the future gives its outcome.
  template <typename T>
  std::future<T> spawn(Task<T> task) {
    // Shared with the coroutine, which may outlive this function; the promise has to exist until
    // the result is set.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The lambda captures nothing and takes the task and promise as parameters, because parameters
    // are kept in the coroutine's frame while captures would vanish with the temporary lambda.
    asio::co_spawn(
        runtime.executor(),
        [](Task<T> inner, std::shared_ptr<std::promise<T>> out) -> Task<void> {
          out->set_value(co_await std::move(inner));
        }(std::move(task), promise),
        asio::detached);
    return future;
  }

  template <typename T>
  static T get(std::future<T>& future) {
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
  }

  // Waits for the run's `n`-th question (counting from 1) and answers it.
  void answer(std::size_t n, bool approved) {
    // Counts the questions of all runs, not just this one. The assertion leaves the helper early
    // when the question never comes, so the index n - 1 below is always in range.
    ASSERT_TRUE(wait_for_agent_events("confirm_request", n));
    const std::string id = agent_events("confirm_request")[n - 1]["id"];
    agent_confirm(*state, run->id, id, approved);
  }

  // One control_browser call whose consent question (the `n`-th) is answered with `approved`.
  Result<Json> browse(const std::string& subtask, std::size_t n, bool approved, Json extra = Json::object()) {
    // `extra` holds further arguments such as start_url.
    extra["subtask"] = subtask;
    // The tool has to be running before the answer, since it is the tool that asks. Use this
    // helper only for calls that get as far as the question; one refused earlier would leave
    // answer() waiting in vain. `counts` is shared by all calls of a test, so uses add up.
    auto future = spawn(control_browser(app, call(extra), counts));
    answer(n, approved);
    return get(future);
  }

  // Waits until the latest run list shows the run in `phase`.
  bool wait_for_phase(const std::string& phase) const {
    return shell.wait_for_events([&](const std::vector<RecordedEvent>& events) {
      // Walks back to the newest list and judges that one alone, so a phase the run has already
      // left does not count. Index 0 is enough because the tests here register a single run.
      for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->name == "runs:changed") return !it->payload.empty() && it->payload[0]["phase"] == phase;
      return false;
    });
  }

  std::string last_phase() const {
    const auto list = last_run_list();
    return list.empty() ? "" : list[0]["phase"].get<std::string>();
  }

  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<FakeDesktopOperator> desktop = std::make_shared<FakeDesktopOperator>();
  std::shared_ptr<FakeBrowserBridge> bridge = std::make_shared<FakeBrowserBridge>();
  // The real state rather than a fake, so the browser lock the tests look at is the one the tool
  // takes.
  std::shared_ptr<BrowserState> browser_state = app.manage(std::make_shared<BrowserState>());
  // Filled in SetUp, which puts the record in the registry where agent_cancel and agent_confirm
  // look it up by id.
  std::shared_ptr<AgentRun> run;
  BrowserUseCounts counts;
  TempDir dir;
};

const std::string kDenied =
    "The user did not grant browser control for this step. Do not retry it — ask them or try a non-browser "
    "approach.";

// --- open_app, open_path, load_skill ---

TEST_F(OwnToolsTest, OpenAppHandsTheUntrimmedNameToThePlatform) {
  auto blank = spawn(open_app(app, {{"app", "  \t "}}));
  EXPECT_EQ(get(blank).error().message(), "open_app requires a non-empty 'app'");
  // A value that is not a string is treated like a blank one instead of raising a type error.
  auto missing = spawn(open_app(app, {{"app", 5}}));
  EXPECT_EQ(get(missing).error().message(), "open_app requires a non-empty 'app'");

  auto launched = spawn(open_app(app, {{"app", " gimp "}}));
  EXPECT_EQ(get(launched)->dump(), R"({"launched":true})");

  platform->fail_launch("nope");
  auto failed = spawn(open_app(app, {{"app", "nope"}}));
  EXPECT_EQ(get(failed).error().message(), "could not launch 'nope'");
  // The two spaces before "gimp" are the separator and the name's own leading space. The blank and
  // the non-string name never got here, while the failed launch did.
  EXPECT_EQ(platform->calls(), (Strings{"start_process  gimp ", "start_process nope"}));
}

TEST_F(OwnToolsTest, OpenPathOpensOnlyWhatLiesInsideTheRoots) {
  const fs::path root = dir / "root";
  const fs::path other = dir / "other";
  fs::create_directories(root / "docs");
  fs::create_directories(dir / "outside");
  write_text_file(root / "docs" / "a.txt", "a");
  write_text_file(dir / "outside" / "secret.txt", "s");
  // The link itself lies inside the root, so a check of the written path alone would let it
  // through.
  fs::create_directory_symlink(dir / "outside", root / "link");
  const AllowedRoots roots{root, other};
  // Common ending of the refusals; it lists every root, including `other`, which does not exist on
  // disk.
  const std::string outside_of = "' is outside the allowed folders — open_path only opens files inside " +
                                 root.string() + ", " + other.string();

  struct Case {
    std::string path;
    std::string error;  // empty: opened
  };
  // Blanks around a path are dropped and ".." is resolved before the check, so the third case
  // opens docs/a.txt while the fourth leaves the root. A relative path is refused even though a
  // file of that name exists below the root. Messages quote the path as it was given.
  const std::vector<Case> cases = {
      {"   ", "open_path requires a non-empty 'path'"},
      {(root / "docs" / "a.txt").string(), ""},
      {"  " + (root / "docs" / ".." / "docs" / "a.txt").string() + " ", ""},
      {(root / ".." / "outside" / "secret.txt").string(),
       "'" + (root / ".." / "outside" / "secret.txt").string() + outside_of},
      {"docs/a.txt", "'docs/a.txt" + outside_of},
      // Inside as written, outside once the link is followed.
      {(root / "link" / "secret.txt").string(), "'" + (root / "link" / "secret.txt").string() + outside_of},
  };
  for (const Case& c : cases) {
    auto future = spawn(open_path(app, {{"path", c.path}}, roots));
    const auto result = get(future);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.path << ": " << result.error().message();
      if (result.ok()) {
        EXPECT_EQ(result->dump(), R"({"opened":true})");
      }
    } else {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
  // What reaches the opener is the resolved path.
  const std::string opened = "open_path " + (root / "docs" / "a.txt").string();
  // Just the two accepted cases reach the opener, and both arrive as the same path although they
  // were written differently.
  EXPECT_EQ(platform->calls(), (Strings{opened, opened}));
}

TEST_F(OwnToolsTest, OpenPathPassesTheOpenersFailureOn) {
  // Inside the root but never created: the folder check lets a missing file pass, so the error
  // seen is the opener's own.
  const std::string path = (dir / "gone.txt").string();
  platform->fail_open(path, Error("could not open '" + path + "'"));
  auto future = spawn(open_path(app, {{"path", path}}, {dir.path()}));
  EXPECT_EQ(get(future).error().message(), "could not open '" + path + "'");
}

TEST_F(OwnToolsTest, LoadSkillNormalizesTheName) {
  const auto skill = load_skill({{"name", "  DOCX-Live \n"}});
  ASSERT_TRUE(skill.ok());
  EXPECT_EQ((*skill)["skill"], "docx-live");
  EXPECT_EQ((*skill)["instructions"], std::string(*skill_text("docx-live")));
  // The message shows the name after trimming and lower-casing, so " PPTX " is reported as 'pptx';
  // a missing name is reported as an empty one.
  EXPECT_EQ(load_skill({{"name", " PPTX "}}).error().message(),
            "unknown skill 'pptx' — available skills: docx, docx-live, xlsx, xlsx-live");
  EXPECT_EQ(load_skill(Json::object()).error().message(),
            "unknown skill '' — available skills: docx, docx-live, xlsx, xlsx-live");
}

// --- control_desktop ---

TEST_F(OwnToolsTest, ControlDesktopWaitsForTheLockHeldByAnotherRun) {
  // The test holds the lock itself and so plays the part of the other run.
  auto held = state->desktop_lock.try_acquire();
  ASSERT_TRUE(held);
  auto future = spawn(control_desktop(app, call({{"subtask", " click OK "}}, "call-7")));

  // Several polls go by while the lock is held: one waiting event, phase waiting, no sub-agent.
  ASSERT_TRUE(wait_for_agent_events("desktop_waiting", 1));
  ASSERT_TRUE(wait_for_phase("waiting"));
  // About seven polls at 20 ms each, enough for a waiting event repeated on every poll to show up.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(agent_events("desktop_waiting").size(), 1u);
  EXPECT_EQ(agent_events("desktop_waiting")[0].dump(), R"({"type":"desktop_waiting","id":"call-7"})");
  EXPECT_EQ(last_phase(), "waiting");
  EXPECT_TRUE(desktop->calls().empty());

  held->release();
  const auto result = get(future);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->dump(), R"({"result":"done on screen"})");
  EXPECT_EQ(last_phase(), "running");
  ASSERT_EQ(desktop->calls().size(), 1u);
  // The subtask is handed over as written, spaces included.
  EXPECT_EQ(desktop->calls()[0].subtask, " click OK ");
  EXPECT_EQ(desktop->calls()[0].call_id, "call-7");
  EXPECT_TRUE(state->desktop_lock.try_acquire()) << "the lock is released after the hand-off";
}

TEST_F(OwnToolsTest, ControlDesktopLeavesTheWaitWhenTheRunIsCancelled) {
  auto held = state->desktop_lock.try_acquire();
  auto future = spawn(control_desktop(app, call({{"subtask", "x"}})));
  ASSERT_TRUE(wait_for_agent_events("desktop_waiting", 1));
  agent_cancel(*state, run->id);
  EXPECT_EQ(get(future).error().message(), "cancelled by user");
  EXPECT_TRUE(desktop->calls().empty());
  EXPECT_TRUE(state->desktop_lock.held()) << "the other run keeps its lock";
}

TEST_F(OwnToolsTest, ControlDesktopReportsTheSubAgentsFailureAndFreesTheLock) {
  desktop->set_outcome(Error("the screen could not be captured"));
  auto future = spawn(control_desktop(app, call({{"subtask", "x"}})));
  EXPECT_EQ(get(future).error().message(), "the screen could not be captured");
  // A failing operator must not keep the lock, or later desktop calls would wait for it.
  EXPECT_FALSE(state->desktop_lock.held());
  // With the lock free from the start, no waiting is announced.
  EXPECT_TRUE(agent_events("desktop_waiting").empty());
}

// --- control_browser ---

TEST_F(OwnToolsTest, ControlBrowserRefusesRepeatsAndTooManyUses) {
  // The part of the refusal that follows the number of times; the number itself differs between
  // the cases below.
  const std::string repeat =
      " times without success. Do NOT run it again. Stop browsing now and finish using the information you "
      "already have — make clearly-labelled reasonable assumptions or ask the user for the missing data.";

  // A refused consent still counts.
  EXPECT_EQ(browse("Find the rate", 1, false)->dump(), (Json{{"result", kDenied}}.dump()));
  // Letter case, repeated spaces and the line break are ignored when subtasks are compared, so
  // this counts as the second run of the same task.
  EXPECT_EQ((*browse("  find   THE rate\n", 2, true))["result"], "done in the browser");

  // The third and fourth time: refused before the lock or a question.
  for (const auto& [subtask, times] :
       std::vector<std::pair<std::string, int>>{{"FIND the RATE", 3}, {"find the rate", 4}}) {
    // Spawned directly, since a refused call asks nothing that browse() could answer.
    auto future = spawn(control_browser(app, call({{"subtask", subtask}}), counts));
    EXPECT_EQ(get(future).error().message(),
              "You have already run essentially this same browser task " + std::to_string(times) + repeat);
  }
  EXPECT_EQ(agent_events("confirm_request").size(), 2u);

  // Uses five and six. Their subtasks are new, so the repeat rule does not apply, and they are the
  // last ones below the limit.
  EXPECT_TRUE(browse("book a table", 3, false).ok());
  EXPECT_TRUE(browse("check the weather", 4, false).ok());
  auto seventh = spawn(control_browser(app, call({{"subtask", "something new"}}), counts));
  EXPECT_EQ(
      get(seventh).error().message(),
      "You have used the browser 7 times in this task — too many. Stop browsing and complete the task with "
      "what you already have, or ask the user for what's missing.");
  // Every call counted, refused or not: four for the repeated task, two for the new ones and the
  // one just refused.
  EXPECT_EQ(counts.browser_uses, 7u);
  // Two questions for the repeated task and two for the new ones; the three refused calls asked
  // nothing.
  EXPECT_EQ(agent_events("confirm_request").size(), 4u);
  EXPECT_EQ(agent_events("confirm_request")[0]["description"],
            "Allow kivo to control your browser to: Find the rate");
  // Only the second call was approved, so the operator ran once.
  EXPECT_EQ(bridge->operator_calls().size(), 1u);
  EXPECT_FALSE(browser_state->browser_lock.held());
}

TEST_F(OwnToolsTest, ControlBrowserClosesTheTabsItOpenedAndSwitchesBack) {
  // The first list is the state before the work, the second the state after it. Tabs 5 and 6
  // appear only in the second, so they are closed; tab 2 was active at first and is made active
  // again.
  bridge->queue_tab_list(TabList{{1, 2}, Json(2)});
  bridge->queue_tab_list(TabList{{1, 5, 2, 6}, Json(5)});
  const auto result = browse("compare prices", 1, true);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->dump(), R"({"result":"done in the browser"})");
  EXPECT_EQ(bridge->requests(), (Strings{"list_tabs", R"(new_tab {"url":"about:blank"})", "list_tabs",
                                         R"(close_tab {"tab_id":5})", R"(close_tab {"tab_id":6})",
                                         R"(switch_tab {"tab_id":2})"}));
  ASSERT_EQ(bridge->operator_calls().size(), 1u);
  EXPECT_EQ(bridge->operator_calls()[0].subtask, "compare prices");
  EXPECT_EQ(bridge->operator_calls()[0].call_id, "call-1");
  // The operator gets the run's own folders for its uploads.
  EXPECT_EQ(bridge->operator_calls()[0].roots, AllowedRoots{dir.path()});
}

TEST_F(OwnToolsTest, ControlBrowserKeepsTheTabsWhenTheOperatorAsksToKeepThem) {
  bridge->queue_tab_list(TabList{{1}, Json(1)});
  // The second value asks to keep the tabs. The tool then neither lists them again nor closes or
  // switches any.
  bridge->set_operator_outcome(BrowserOutcome{"the form is filled in", true});
  const auto result = browse("fill the form", 1, true, {{"start_url", " https://example.com/form "}});
  EXPECT_EQ(result->dump(), R"({"result":"the form is filled in"})");
  // The starting address arrives without the blanks around it.
  EXPECT_EQ(bridge->requests(), (Strings{"list_tabs", R"(new_tab {"url":"https://example.com/form"})"}));
}

TEST_F(OwnToolsTest, ControlBrowserClosesNothingWhenTheFirstListingFailed) {
  bridge->queue_tab_list(Error("request timed out"));
  bridge->queue_tab_list(TabList{{1, 2, 3}, Json(1)});  // every tab of the user would look new
  bridge->set_operator_outcome(Error("the page did not load"));
  const auto result = browse("read the news", 1, true);
  EXPECT_EQ(result.error().message(), "the page did not load");
  // Without a first list there is nothing to compare with, so the second listing is not even
  // requested and no tab is closed.
  EXPECT_EQ(bridge->requests(), (Strings{"list_tabs", R"(new_tab {"url":"about:blank"})"}));
  EXPECT_FALSE(browser_state->browser_lock.held());
}

TEST_F(OwnToolsTest, ControlBrowserFallsBackToNavigateForTheStartingUrl) {
  // The failure stays set for the rest of the test, so each later call also fails to open its tab.
  bridge->fail_action("new_tab", Error("no window"));
  EXPECT_TRUE(browse("shop", 1, true, {{"start_url", "https://shop.example"}}).ok());
  EXPECT_EQ(bridge->operator_calls().size(), 1u);

  // The tab the failed start left (its error page) is closed, and the user's tab made active again.
  bridge->fail_action("navigate", Error("timed out"));
  // Tab 9 is missing from the first list, which marks it as opened by this call.
  bridge->queue_tab_list(TabList{{1}, Json(1)});
  bridge->queue_tab_list(TabList{{1, 9}, Json(9)});
  // Requests pile up over the whole test; this offset cuts off those of the first call.
  const std::size_t first = bridge->requests().size();
  // A start page that cannot be opened is reported as a normal result with a text, not as an
  // error.
  EXPECT_EQ(browse("shop again", 2, true, {{"start_url", "https://shop.example"}})->dump(),
            (Json{{"result", "Could not open the starting URL https://shop.example: timed out"}}.dump()));
  EXPECT_EQ(bridge->operator_calls().size(), 1u) << "the operator does not run";
  const Strings after_failure = bridge->requests();
  EXPECT_EQ(Strings(after_failure.begin() + static_cast<std::ptrdiff_t>(first), after_failure.end()),
            (Strings{"list_tabs", R"(new_tab {"url":"https://shop.example"})",
                     R"(navigate {"url":"https://shop.example","wait":"load"})", "list_tabs",
                     R"(close_tab {"tab_id":9})", R"(switch_tab {"tab_id":1})"}));

  // Without a starting URL a failed new_tab is ignored.
  const std::size_t before = bridge->requests().size();
  EXPECT_EQ((*browse("anything", 3, true, {{"start_url", "   "}}))["result"], "done in the browser");
  const Strings requests = bridge->requests();
  EXPECT_EQ(Strings(requests.begin() + before, requests.end()),
            (Strings{"list_tabs", R"(new_tab {"url":"about:blank"})", "list_tabs"}));
  // The first and third calls reached the operator; the second stopped at its start page.
  EXPECT_EQ(bridge->operator_calls().size(), 2u);
}

TEST_F(OwnToolsTest, ControlBrowserOpensWebAddressesOnly) {
  for (const std::string url :
       {"file:///etc/hostname", " FILE:/etc/passwd", "javascript:alert(1)", "chrome://settings",
        "data:text/html,<b>x</b>", "view-source:https://a.test"}) {
    // The address is part of the subtask, so no two calls count as repeats of one task.
    auto future = spawn(control_browser(app, call({{"subtask", "read " + url}, {"start_url", url}}), counts));
    const auto result = get(future);
    ASSERT_TRUE(result.ok()) << url;
    const std::string text = (*result)["result"];
    // rfind with position 0 tests for a prefix, so the end of the message is left open. The
    // address is quoted as given, including the leading space of the second one.
    EXPECT_EQ(text.rfind("Could not open the starting URL " + url +
                             ": only web addresses (http:// or https://) "
                             "can be opened, not \"",
                         0),
              0u)
        << text;
  }
  EXPECT_TRUE(bridge->requests().empty()) << "nothing reaches the browser";
  EXPECT_TRUE(agent_events("confirm_request").empty()) << "nothing is asked";
  EXPECT_TRUE(bridge->operator_calls().empty());

  // Web addresses, and those the extension completes to one, go on.
  std::size_t asked = 0;
  // An upper-case scheme is accepted, and the "localhost:" before a port must not be mistaken for
  // a scheme like "javascript:".
  for (const std::string url : {"https://a.test/x", "HTTP://a.test", "example.org/a", "localhost:8080/x"}) {
    // Starts afresh each time, so that neither the refused calls above nor earlier rounds add up
    // to the use limit.
    counts = BrowserUseCounts{};
    EXPECT_TRUE(browse("open " + url, ++asked, true, {{"start_url", url}}).ok()) << url;
  }
  EXPECT_EQ(bridge->operator_calls().size(), 4u);
}

TEST_F(OwnToolsTest, ControlBrowserStartsChromeAndWaitsForTheExtension) {
  // The extension shows up only after several checks, so the tool has to start Chrome and keep
  // polling.
  bridge->connect_after_checks(4);
  const auto result = browse("search", 1, true);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ((*result)["result"], "done in the browser");
  // One message and one launch, however many polls it takes.
  ASSERT_EQ(agent_events("browser_thought").size(), 1u);
  EXPECT_EQ(
      agent_events("browser_thought")[0].dump(),
      R"({"type":"browser_thought","id":"call-1","step":0,"text":"No browser connected — opening Chrome…"})");
  EXPECT_EQ(platform->calls(), (Strings{"start_process chrome"}));
}

TEST_F(OwnToolsTest, ControlBrowserGivesUpWhenTheExtensionNeverConnects) {
  bridge->set_connected(false);
  platform->fail_launch("chrome");
  platform->fail_launch("google-chrome");
  platform->fail_launch("chromium");  // the launch's failure changes nothing
  // Six polls at 5 ms keep the wait to about 30 ms.
  state->timings.extension_connect_polls = 6;
  const auto result = browse("search", 1, true);
  EXPECT_EQ(
      result.error().message(),
      "I opened Chrome but the kivo browser extension didn't connect. Make sure the extension is installed "
      "and paired (Settings → Browser), then retry.");
  // Each of the three program names was tried once. The wait for the extension still takes place
  // after all of them fail.
  EXPECT_EQ(platform->calls().size(), 3u);
  EXPECT_TRUE(bridge->operator_calls().empty());
  EXPECT_FALSE(browser_state->browser_lock.held());
}

TEST_F(OwnToolsTest, ControlBrowserStopsWaitingForTheExtensionWhenCancelled) {
  bridge->set_connected(false);
  // At 5 ms a poll this is over eight minutes, far beyond kWait, so only the cancel can end the
  // wait in time.
  state->timings.extension_connect_polls = 100000;
  auto future = spawn(control_browser(app, call({{"subtask", "search"}}), counts));
  answer(1, true);
  ASSERT_TRUE(wait_for_agent_events("browser_thought", 1));
  // Sets the flag directly instead of calling agent_cancel, so the polling loop has to read it by
  // itself.
  run->cancel_flag->store(true);
  // Stopping here gives a normal result with a text, whereas control_desktop reports a cancel as
  // an error.
  EXPECT_EQ(get(future)->dump(), R"({"result":"Stopped by the user."})");
}

TEST_F(OwnToolsTest, ControlBrowserWaitsForTheBrowserLock) {
  auto held = browser_state->browser_lock.try_acquire();
  auto future = spawn(control_browser(app, call({{"subtask", "search"}}, "call-2"), counts));
  ASSERT_TRUE(wait_for_agent_events("browser_waiting", 1));
  EXPECT_EQ(agent_events("browser_waiting")[0].dump(), R"({"type":"browser_waiting","id":"call-2"})");
  EXPECT_TRUE(wait_for_phase("waiting"));
  EXPECT_TRUE(agent_events("confirm_request").empty()) << "consent is asked once the lock is held";
  // The question comes only after this release, so answering any earlier would wait in vain.
  held->release();
  answer(1, true);
  EXPECT_TRUE(get(future).ok());
  EXPECT_EQ(agent_events("browser_waiting").size(), 1u);
}

TEST_F(OwnToolsTest, DispatchesByExactName) {
  EXPECT_TRUE(is_own_tool("control_browser"));
  EXPECT_FALSE(is_own_tool("run_shell"));
  // Names are matched with their case, so a capital letter makes this a different name.
  EXPECT_FALSE(is_own_tool("Open_app"));
  auto skill = spawn(run_own_tool(app, "load_skill", call({{"name", "xlsx"}}), counts));
  EXPECT_EQ((*get(skill))["skill"], "xlsx");
  // One letter more than a real tool's name: it must be reported as unknown, not matched by
  // prefix.
  auto unknown = spawn(run_own_tool(app, "open_apps", call({}), counts));
  EXPECT_EQ(get(unknown).error().message(), "unknown tool: open_apps");
}

}  // namespace
}  // namespace kivo::testing
