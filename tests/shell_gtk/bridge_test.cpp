// The page bridge with the real WebKitGTK web views: pages served from the asset table, calls and replies,
// channels, events, the capability grant, the opener's scope, navigation and the content security policy.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loopback_listener.h"
#include "shell_rig.h"

namespace kivo::testing {
namespace {

using ::testing::ElementsAre;

// Runs the text as the body of an async function in the named window, which is why the scripts can
// use await and return. A failure is recorded with its error chain and gives a null value; the
// test itself goes on, since EXPECT does not stop it.
Json eval_ok(std::string_view label, std::string_view body) {
  auto result = shell_under_test().rig().eval(label, body);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().chain());
  return result.ok() ? *result : Json();
}

std::string with_port(std::string text, int port) {
  const std::string marker = "PORT";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), std::to_string(port));
  }
  return text;
}

TEST(ShellBridge, ServesPagesFromTheAssetTableWithTypesAndPolicy) {
  // Everything is gathered in one script inside the page, so the requests take the same way as the
  // page's own and the headers are the ones a page really sees.
  const Json page = eval_ok("main", R"JS(
    const typeOf = async (path) => {
      const response = await fetch(path);
      return { status: response.status, type: response.headers.get("content-type"),
               policy: response.headers.get("content-security-policy") };
    };
    return {
      module: window.pageModule,
      colour: getComputedStyle(document.getElementById("title")).color,
      logo: document.getElementById("logo").naturalWidth,
      root: await typeOf("/"),
      html: await typeOf("/index.html"),
      script: await typeOf("/assets/page-4f2a9c1e.js"),
      style: await typeOf("/assets/page-7d3b0e5a.css"),
      image: await typeOf("/assets/dot.png"),
      missing: (await fetch("/assets/none.js")).status,
    };
  )JS");
  EXPECT_EQ(page["module"], Json({{"label", "main"}, {"ran", true}}));
  // The computed colour shows that the style sheet was applied and not merely served. In the same
  // way the logo's width of 2 shows that the image was decoded.
  EXPECT_EQ(page["colour"], "rgb(194, 79, 116)");
  EXPECT_EQ(page["logo"], 2);
  // "/" and "/index.html" must both give HTML. Each answer has to carry the policy, scripts and
  // images included.
  for (const auto& [key, type] : std::map<std::string, std::string>{{"root", "text/html"},
                                                                    {"html", "text/html"},
                                                                    {"script", "text/javascript"},
                                                                    {"style", "text/css"},
                                                                    {"image", "image/png"}}) {
    EXPECT_EQ(page[key]["status"], 200) << key;
    EXPECT_EQ(page[key]["type"], type) << key;
    EXPECT_EQ(page[key]["policy"], std::string(kContentSecurityPolicy)) << key;
  }
  EXPECT_EQ(page["missing"], 404);
  // Each window must see its own label, both in the bridge object and in what the page's module
  // script recorded. A label shared between windows would show up here.
  for (const char* label : {"main", "popover", "orb", "extra"}) {
    EXPECT_EQ(eval_ok(label, "return [window.__KIVO__.label, window.pageModule.label];"),
              Json({label, label}));
  }
}

TEST(ShellBridge, ScriptHashOfTheTableIsTheHashOfTheServedScript) {
  // The digest is taken in the page over the bytes it fetched, then written in the quoted form
  // that a content security policy uses. If the table hashed anything but the served bytes, the
  // two strings would differ.
  const Json hash = eval_ok("main", R"JS(
    const bytes = await (await fetch("/assets/page-4f2a9c1e.js")).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return "'sha256-" + btoa(String.fromCharCode(...digest)) + "'";
  )JS");
  EXPECT_EQ(hash, std::string(test_page_assets().script_hash()));
  // A SHA-256 digest has 32 bytes, which is 44 characters in base64. With the 8 characters of
  // 'sha256- including its opening quote, and the closing quote, that makes 53.
  EXPECT_EQ(test_page_assets().script_hash().size(), 53u);
}

TEST(ShellBridge, AnswersSynchronousAndAsynchronousCommands) {
  // settle turns a rejection into an ordinary value, so that refused calls can be returned and
  // compared like the others. The slow command is started before the fast one, which lets the
  // order list show whether replies wait for each other.
  const Json answers = eval_ok("main", R"JS(
    const invoke = window.__KIVO__.invoke;
    const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
    const order = [];
    const slow = invoke("later", { ms: 80, value: [1, "two"] }).then((value) => { order.push("later"); return value; });
    const fast = invoke("echo", { text: "héllo ✓", n: 1.5, nested: { ok: true } }).then((value) => { order.push("echo"); return value; });
    return {
      label: window.__KIVO__.label,
      fast: await fast,
      slow: await slow,
      order,
      where: await invoke("where"),
      onMain: await invoke("on_main"),
      failed: await settle(invoke("fail", { message: "Please sign in again." })),
      unknown: await settle(invoke("no_such_command", {})),
      dropped: await settle(invoke("drop")),
      badArgs: await settle(invoke("echo", [1, 2])),
    };
  )JS");
  EXPECT_EQ(answers["label"], "main");
  EXPECT_EQ(answers["fast"], Json({{"n", 1.5}, {"nested", {{"ok", true}}}, {"text", "héllo ✓"}}));
  EXPECT_EQ(answers["slow"], Json({1, "two"}));
  // The later call finished first, so a reply is matched to its own call and a pending command
  // does not hold up the next.
  EXPECT_EQ(answers["order"], Json({"echo", "later"}));
  EXPECT_EQ(answers["where"], "main");
  EXPECT_EQ(answers["onMain"], true);
  EXPECT_EQ(answers["failed"], Json({{"error", "Please sign in again."}}));
  EXPECT_EQ(answers["unknown"], Json({{"error", "Command no_such_command not found"}}));
  // A command that ends without answering still rejects the promise; otherwise the page would wait
  // for ever.
  EXPECT_EQ(answers["dropped"], Json({{"error", "Command drop ended without a reply"}}));
  // Arguments must be an object. An array is refused before the command sees it, though echo would
  // otherwise return whatever it was given.
  EXPECT_EQ(answers["badArgs"],
            Json({{"error", "invalid args for command echo: expected an object of named arguments"}}));
}

TEST(ShellBridge, ChannelMessagesArriveInOrderAndBeforeTheReply) {
  // The copy of seen is taken as soon as the reply resolves, so a message arriving after the reply
  // would be missing from it. Two streams run at the same time to show that messages do not stray
  // into the other channel.
  const Json streams = eval_ok("main", R"JS(
    const run = async (count) => {
      const seen = [];
      const channel = new window.__KIVO__.Channel((message) => seen.push(message.i));
      const reply = await window.__KIVO__.invoke("stream", { count, onEvent: channel });
      return { reply, seen: seen.slice() };
    };
    const [a, b] = await Promise.all([run(400), run(50)]);
    return { a, b };
  )JS");
  for (const auto& [key, count] : std::map<std::string, int>{{"a", 400}, {"b", 50}}) {
    const Json& stream = streams[key];
    EXPECT_EQ(stream["reply"], "done") << key;
    // Stops the test on a wrong count, because the loop below indexes up to count. As each message
    // carries its own number, position i holding i proves the order as well.
    ASSERT_EQ(stream["seen"].size(), static_cast<std::size_t>(count)) << key;
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(stream["seen"][i], i) << key;
  }
}

TEST(ShellBridge, AChannelClosesWhenItsPageGoesAway) {
  auto& shell = shell_under_test();
  EXPECT_EQ(eval_ok("extra", R"JS(
    const channel = new window.__KIVO__.Channel(() => {});
    return await window.__KIVO__.invoke("hold", { onEvent: channel });
  )JS"),
            "held");
  // The native side still holds the channel after the page is gone, so its state can be watched
  // from here.
  const auto channel = shell.held_channel();
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->is_open());
  // The reload is put off with a zero timeout so that the script can return its value first;
  // reloading directly could take away the page before the answer was sent.
  eval_ok("extra", "setTimeout(() => location.reload(), 0); return true;");
  EXPECT_TRUE(eventually([&] { return !channel->is_open(); }));
  // Waits for the new page, so that later tests find a loaded one in this window. The check after
  // it makes sure that the new page does not bring the old channel back to life.
  EXPECT_TRUE(shell.rig().wait_for_page("extra"));
  EXPECT_FALSE(channel->is_open()) << "a reloaded page is a new page";
}

TEST(ShellBridge, EventsReachListenersUntilTheyUnlisten) {
  auto& shell = shell_under_test().shell();
  // The list and the unlisten function are stored on window because each script runs in a function
  // of its own, and the later scripts need both.
  ASSERT_EQ(eval_ok("main", R"JS(
    window.pings = [];
    window.stopPings = await window.__KIVO__.listen("ping", (event) => pings.push([event.event, event.payload]));
    return true;
  )JS"),
            true);
  ASSERT_TRUE(shell.emit("ping", OrderedJson{{"n", 1}}).ok());
  ASSERT_TRUE(shell.emit_to("main", "ping", OrderedJson{{"n", 2}}).ok());
  ASSERT_TRUE(shell.emit_to("popover", "ping", OrderedJson{{"n", 3}}).ok());  // not main's
  ASSERT_TRUE(shell.emit("pong", OrderedJson{{"n", 4}}).ok());                // nobody listens
  // An unknown window is an error to the sender, while an event without listeners, as just above,
  // is not.
  EXPECT_FALSE(shell.emit_to("nowhere", "ping", OrderedJson()).ok());
  // A round trip after the emissions: the page has them by the time the reply arrives.
  const Json heard = eval_ok("main", "await window.__KIVO__.invoke('echo', {}); return pings;");
  EXPECT_EQ(heard, Json::parse(R"([["ping", {"n": 1}], ["ping", {"n": 2}]])"));

  // The echo after stopPings adds a full round trip, so the removal has had time to take effect
  // before the next event is sent.
  ASSERT_EQ(eval_ok("main", "stopPings(); await window.__KIVO__.invoke('echo', {}); return true;"), true);
  ASSERT_TRUE(shell.emit("ping", OrderedJson{{"n", 5}}).ok());
  // Uses the same round trip as before. Without it a count of 2 could just mean that the fifth
  // event had not arrived yet.
  const Json after = eval_ok("main", "await window.__KIVO__.invoke('echo', {}); return pings.length;");
  EXPECT_EQ(after, 2);
}

TEST(ShellBridge, PageEmissionsGoThroughTheEventCommands) {
  ASSERT_EQ(eval_ok("orb", R"JS(
    window.notes = [];
    await window.__KIVO__.listen("note", (event) => notes.push(event.payload));
    return true;
  )JS"),
            true);
  // Calls the event commands by name, once for a single window and once for all, so both ways are
  // tried from a page and not from the native side.
  ASSERT_EQ(eval_ok("main", R"JS(
    await window.__KIVO__.invoke("plugin:event|emit_to", { target: "orb", event: "note", payload: "to the orb" });
    await window.__KIVO__.invoke("plugin:event|emit", { event: "note", payload: "to all" });
    return true;
  )JS"),
            true);
  // The reply to main says nothing about when orb has its events, so the list is polled. It must
  // hold both notes, in the order they were sent.
  EXPECT_TRUE(eventually([] {
    auto notes = shell_under_test().rig().eval("orb", "return notes;");
    return notes.ok() && *notes == Json({"to the orb", "to all"});
  }));
}

TEST(ShellBridge, ShellCommandsOutsideTheGrantAreRefused) {
  // tryCall gives "allowed" or the error text. The last command is in the grant but has no
  // handler, and its different message shows that the refusals above come from the grant and not
  // from missing commands.
  const Json refused = eval_ok("main", R"JS(
    const tryCall = (cmd, args) => window.__KIVO__.invoke(cmd, args).then(() => "allowed", (error) => error);
    return {
      setSize: await tryCall("plugin:window|set_size", { label: "main", value: { width: 10, height: 10 } }),
      hide: await tryCall("plugin:window|hide", { label: "main" }),
      save: await tryCall("plugin:dialog|save", {}),
      message: await tryCall("plugin:dialog|message", { message: "hi" }),
      openPath: await tryCall("plugin:opener|open_path", { path: "/etc/passwd" }),
      shortcut: await tryCall("plugin:global-shortcut|register", { shortcut: "ctrl+a" }),
      grantedButAbsent: await tryCall("plugin:updater|check", {}),
    };
  )JS");
  EXPECT_EQ(refused["setSize"], "plugin:window|set_size not allowed");
  EXPECT_EQ(refused["hide"], "plugin:window|hide not allowed");
  EXPECT_EQ(refused["save"], "plugin:dialog|save not allowed");
  EXPECT_EQ(refused["message"], "plugin:dialog|message not allowed");
  EXPECT_EQ(refused["openPath"], "plugin:opener|open_path not allowed");
  EXPECT_EQ(refused["shortcut"], "plugin:global-shortcut|register not allowed");
  EXPECT_EQ(refused["grantedButAbsent"], "Command plugin:updater|check not found");

  // A window outside the grant has no shell rights, but the program's own commands answer it.
  const Json extra = eval_ok("extra", R"JS(
    const listen = await window.__KIVO__.listen("ping", () => {}).then(() => "allowed", (error) => error);
    return { listen, where: await window.__KIVO__.invoke("where") };
  )JS");
  // The grant goes by window. The same listen call that works in main is refused here, while a
  // command of the program still answers.
  EXPECT_EQ(extra["listen"], "plugin:event|listen not allowed");
  EXPECT_EQ(extra["where"], "extra");
}

TEST(ShellBridge, OpenerOpensOnlyUrlsInItsScope) {
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://example.com/docs?q=1", true}, {"http://example.com", true},
      {"mailto:someone@example.com", true},   {"tel:+15550100", true},
      {"file:///etc/passwd", false},          {"kivo://localhost/index.html", false},
      {"javascript:alert(1)", false},         {"HTTPS://EXAMPLE.COM", false},
      {" https://example.com", false},        {"ftp://example.com/file", false},
  };
  Json urls = Json::array();
  for (const auto& c : cases)
    urls.push_back(c.url);
  // The list is written into the script as JSON, which also reads as a JavaScript literal, so no
  // URL needs escaping by hand. The semicolon that starts the raw string ends that statement.
  const Json outcomes = eval_ok("main", "const urls = " + urls.dump() + R"JS(;
    const results = [];
    for (const url of urls) {
      results.push(await window.__KIVO__.invoke("plugin:opener|open_url", { url }).then(() => null, (error) => error));
    }
    results.push(await window.__KIVO__.invoke("plugin:opener|open_url", { url: "https://example.com", with: "/bin/sh" })
                   .then(() => null, (error) => error));
    return results;
  )JS");
  // One more than the cases, for the extra call that names a program to open the URL with. The
  // size is checked first because the loop indexes into the results.
  ASSERT_EQ(outcomes.size(), cases.size() + 1);
  std::vector<std::string> expected_open;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].opens) {
      EXPECT_TRUE(outcomes[i].is_null()) << cases[i].url;
      expected_open.push_back(cases[i].url);
    } else {
      EXPECT_EQ(outcomes[i], "Not allowed to open url " + cases[i].url) << cases[i].url;
    }
  }
  // The URL is in scope by itself, so it is the named program that causes the refusal.
  EXPECT_EQ(outcomes.back(), "Not allowed to open url https://example.com with /bin/sh");
  // The whole list is compared, in order, so a refused URL that was opened anyway would show up,
  // and so would one recorded before this test.
  EXPECT_EQ(shell_under_test().opened_urls(), expected_open);
}

TEST(ShellBridge, NavigationToAnotherOriginIsRefusedAndLinksGoToTheBrowser) {
  LoopbackListener server;
  // The shell may already have recorded opened URLs, so this test counts from here and not from
  // zero.
  const auto before = shell_under_test().opened_urls().size();
  // The marker on window would be lost if the page were reloaded, even at the same address, so it
  // tells a page that stayed from one that came back.
  ASSERT_EQ(eval_ok("popover", with_port(R"JS(
    window.stayed = "yes";
    location.href = "http://127.0.0.1:PORT/elsewhere";
    return true;
  )JS",
                                         server.port())),
            true);
  // Something that must not happen cannot be polled for, so a fixed pause gives the navigation
  // time to go wrong before the page is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(eval_ok("popover", "return [location.href, window.stayed];"),
            Json({"kivo://localhost/index.html", "yes"}));

  // A link to another origin opens in the browser; the page stays.
  ASSERT_EQ(eval_ok("popover", "document.getElementById('link').click(); return true;"), true);
  EXPECT_TRUE(eventually([&] { return shell_under_test().opened_urls().size() == before + 1; }));
  EXPECT_EQ(shell_under_test().opened_urls().back(), "https://example.com/elsewhere");

  // A script opening a window gets none, and nothing opens.
  EXPECT_EQ(eval_ok("popover",
                    with_port("return window.open('http://127.0.0.1:PORT/popup') === null;", server.port())),
            true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(eval_ok("popover", "return [location.href, window.stayed];"),
            Json({"kivo://localhost/index.html", "yes"}));
  // Still just the clicked link: the window.open call was not passed on to the browser either.
  EXPECT_EQ(shell_under_test().opened_urls().size(), before + 1);
  // The listener counts connections, so zero shows that nothing was even requested, which the
  // unchanged page address alone could not show.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(ShellBridge, PolicyBlocksRemoteContentButNotDataImages) {
  LoopbackListener server;
  // load resolves for success and for failure alike, so a blocked image becomes a value to compare
  // and does not end the script.
  const Json loads = eval_ok("main", with_port(R"JS(
    const load = (src) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve("load");
      image.onerror = () => resolve("error");
      image.src = src;
    });
    const fetched = await fetch("http://127.0.0.1:PORT/data.json").then(() => "fetched", () => "blocked");
    return {
      remote: await load("http://127.0.0.1:PORT/pixel.png"),
      data: await load("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="),
      own: await load("/assets/dot.png"),
      fetched,
    };
  )JS",
                                               server.port()));
  // The page's own image and the data image load, which shows that the remote image fails because
  // of where it comes from and not because images fail in general.
  EXPECT_EQ(loads, Json({{"data", "load"}, {"fetched", "blocked"}, {"own", "load"}, {"remote", "error"}}));
  // The listener saw no connection, so the two remote loads were stopped before reaching the
  // network and did not simply get a bad answer.
  EXPECT_EQ(server.accepted(), 0);

  // The witness works: a connection from outside the page is counted.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address are converted to network byte order, as the socket interface expects.
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  // Polled, because connect can return once the system has completed the connection, before the
  // listener has accepted and counted it.
  EXPECT_TRUE(eventually([&] { return server.accepted() == 1; }));
}

}  // namespace
}  // namespace kivo::testing
