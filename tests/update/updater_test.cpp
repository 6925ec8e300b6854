// The update check against the fake backend's /version/latest: the request it sends, the release documents
// it accepts or refuses, the cycle's state and "update-status" event, the loop, the status command, the
// selection trigger while an update is pending, and the start-up clean-up of leftover installers.
#include "update/updater.h"

#include <gtest/gtest.h>

#include "app/selection_hotkey.h"
#include "manifest/manifest.h"
#include "support/async.h"
#include "support/blocking_pool_idle.h"
#include "support/scoped_env.h"
#include "update/installer_cleanup.h"
#include "update/minisign.h"
#include "update/update_check.h"
#include "update/update_state.h"
#include "update_rig.h"

namespace kivo {
namespace {

using testing::Fault;
using testing::read_text_file;
using testing::RecordedEvent;
using testing::TempDir;
using testing::UpdateRig;
using testing::write_text_file;

// ReadsReleaseDocuments compares the parsed download address with this constant, and `platforms`
// below writes it into the documents, so both sides change together.
constexpr const char* kDownload = "https://downloads.example.com/kivo-1.0.1";

// Gives each key an entry with the same url and signature, so a result does not show which entry
// was picked. A test that has to tell entries apart overwrites one, as
// PrefersTheDownloadForItsInstallerKind does.
Json platforms(std::initializer_list<std::string> keys) {
  Json out = Json::object();
  for (const auto& key : keys)
    out[key] = Json{{"url", kDownload}, {"signature", "c2ln"}};
  return out;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Runs the check to its end on the rig's runtime and has three outcomes: an error when the check
  // failed, an empty optional when there is no update, and a value when one is offered. Reading
  // the update therefore takes two dereferences, each after its own test.
  Result<std::optional<AvailableUpdate>> check() {
    return testing::run_task(rig.runtime, check_update(rig.app));
  }

  // GoogleTest builds a new fixture for each test, so a test may change this rig's settings and
  // configuration freely without affecting the next one.
  UpdateRig rig;
};

TEST_F(UpdateCheckTest, AsksTheEndpointWithItsPlaceholdersFilled) {
  // No release is offered because this test looks at the request alone. The check must still
  // succeed, as having no update is a normal answer.
  rig.backend.set_release(std::nullopt);
  ASSERT_TRUE(check());
  const auto requests = rig.backend.requests_to("GET", "/version/latest");
  // One check sends exactly one request, with no retry or probe before it.
  ASSERT_EQ(requests.size(), 1u);
  // The three values come from the UpdaterConfig that UpdateRig fills in: target, arch and
  // current_version.
  EXPECT_EQ(requests[0].target, "/version/latest?target=linux&arch=x86_64&current_version=1.0.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "kivo-updater/1.0.0");
  // The check carries no credentials, so it does not depend on anyone being signed in.
  EXPECT_EQ(requests[0].authorization, "");
}

// A placeholder may be written as {{target}} or with its braces percent-encoded, as
// %7B%7Btarget%7D%7D. The first case uses the endpoint text the program builds itself, the second
// one a hand-written address.
TEST(UpdateEndpoint, FillsPlaceholdersInEitherSpelling) {
  UpdaterConfig config;
  config.target = "linux";
  config.arch = "x86_64";
  // The "+" and the control byte must be escaped, giving %2B and %01, while letters, digits, "."
  // and "-" stay as they are. A bare "+" in a query is commonly read as a space, which would
  // change the version the server sees.
  config.current_version = "1.0.0-rc.1+build\x01";
  EXPECT_EQ(
      fill_endpoint_placeholders(update_endpoint_text("https://u.example.com/"), config),
      "https://u.example.com//version/latest?target=linux&arch=x86_64&current_version=1.0.0-rc.1%2Bbuild%01");
  // Placeholders are also filled in the path, not just in the query.
  EXPECT_EQ(fill_endpoint_placeholders("https://u.example.com/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D", config),
            "https://u.example.com/linux/x86_64");
}

// The variables the update gate's test build reads change nothing in the program's own configuration: the
// release key and https stay, so an installer signed with another key is still refused. Only a program that
// installs an adjustment (that test build) changes it.
TEST(DefaultUpdaterConfig, TheEnvironmentReplacesNeitherTheKeyNorHttps) {
  TempDir dir;
  // A key pair generated for this run, so what it signs cannot match the release key built into
  // the program.
  const testing::SigningKey other(dir / "other");
  write_text_file(dir / "installer", "#!/bin/sh\nexit 0\n");
  testing::ScopedEnv env;
  env.set("KIVO_TEST_UPDATER_PUBKEY", other.public_key()).set("KIVO_TEST_UPDATER_ALLOW_HTTP", "1");

  const UpdaterConfig config = default_updater_config({"--minimized"});
  EXPECT_EQ(config.public_key, kUpdaterPublicKey);
  EXPECT_FALSE(config.allow_insecure_transport);
  EXPECT_EQ(updater_protocols(config), "https");
  EXPECT_EQ(config.relaunch_args, std::vector<std::string>{"--minimized"});
  // Both texts must decode before the verification below means anything: otherwise it could fail
  // because of unreadable input instead of the wrong key.
  const auto key = decode_minisign_public_key(config.public_key);
  const auto signature = decode_minisign_signature(other.signature(dir / "installer"));
  ASSERT_TRUE(key.ok() && signature.ok());
  EXPECT_FALSE(verify_minisign(*key, *signature, read_text_file(dir / "installer")).ok());

  // The adjustment is kept outside this test and captures `other` by reference, so it has to be
  // removed before `other` goes out of scope.
  set_updater_config_adjustment([&](UpdaterConfig& adjusted) {
    adjusted.public_key = other.public_key();
    adjusted.allow_insecure_transport = true;
  });
  // Made while the adjustment is installed. The configuration is a copy of its own, so the checks
  // on it still hold after the adjustment is removed on the next line.
  const UpdaterConfig test_build = default_updater_config({});
  set_updater_config_adjustment({});
  EXPECT_EQ(test_build.public_key, other.public_key());
  EXPECT_EQ(updater_protocols(test_build), "http,https");
  // With the adjustment gone, a new configuration has the built-in key again, so nothing carries
  // over into later tests.
  EXPECT_EQ(default_updater_config({}).public_key, kUpdaterPublicKey);
}

// The rows also pin the order of the steps. A bad date fails even when the version is 1.0.0, so
// the document is read before versions are compared. Version 0.1.0 with no download is simply no
// update, so the download is looked for after the version has proved newer.
TEST_F(UpdateCheckTest, ReadsReleaseDocuments) {
  // The comparison follows semantic versioning for pre-releases: 1.0.1-beta.1 is newer than 1.0.0,
  // while 1.0.0-beta.1 is older. Build metadata counts too: 1.0.0+2 is offered over 1.0.0,
  // although the standard's precedence rules leave it out.
  const struct {
    std::string name;
    Json release;
    // The version as the check reports it, with leading v's removed: "vv1.0.1" is offered as
    // "1.0.1".
    std::optional<std::string> offered;  // none: no update
    std::string error;                   // when not empty, the check fails with it
  } cases[] = {
      {"a newer version with a leading v",
       Json{{"version", "v1.0.1"}, {"platforms", platforms({"linux-x86_64"})}}, "1.0.1", ""},
      {"leading v's, all dropped", Json{{"version", "vv1.0.1"}, {"platforms", platforms({"linux-x86_64"})}},
       "1.0.1", ""},
      {"name in place of version", Json{{"name", "1.2.0"}, {"url", kDownload}, {"signature", "c2ln"}},
       "1.2.0", ""},
      {"the running version", Json{{"version", "1.0.0"}, {"platforms", platforms({"linux-x86_64"})}},
       std::nullopt, ""},
      {"an older version", Json{{"version", "0.9.0"}, {"platforms", platforms({"linux-x86_64"})}},
       std::nullopt, ""},
      {"a pre-release of the next",
       Json{{"version", "1.0.1-beta.1"}, {"platforms", platforms({"linux-x86_64"})}}, "1.0.1-beta.1", ""},
      {"a pre-release of this one",
       Json{{"version", "1.0.0-beta.1"}, {"platforms", platforms({"linux-x86_64"})}}, std::nullopt, ""},
      {"build metadata", Json{{"version", "1.0.0+2"}, {"platforms", platforms({"linux-x86_64"})}}, "1.0.0+2",
       ""},
      {"a bad date fails before the versions are compared",
       Json{{"version", "1.0.0"}, {"pub_date", "yesterday"}}, std::nullopt,
       "invalid value for `pub_date`: input is not an RFC 3339 date-time"},
      {"not newer and nothing to download", Json{{"version", "0.1.0"}}, std::nullopt, ""},
      {"top-level url and signature", Json{{"version", "2.0.0"}, {"url", kDownload}, {"signature", "c2ln"}},
       "2.0.0", ""},
      {"platforms win over the top level",
       Json{{"version", "2.0.0"},
            {"url", kDownload},
            {"signature", "c2ln"},
            {"platforms", platforms({"linux-aarch64"})}},
       std::nullopt,
       "None of the fallback platforms [\"linux-x86_64\"] were found in the response `platforms` object"},
      {"only another platform",
       Json{{"version", "2.0.0"}, {"platforms", platforms({"windows-x86_64", "linux-x86_64-deb"})}},
       std::nullopt,
       "None of the fallback platforms [\"linux-x86_64\"] were found in the response `platforms` object"},
      {"no url", Json{{"version", "2.0.0"}, {"signature", "c2ln"}}, std::nullopt,
       "the `url` field was not set on the updater response"},
      {"no signature", Json{{"version", "2.0.0"}, {"url", kDownload}}, std::nullopt,
       "the `signature` field was not set on the updater response"},
      {"no version", Json{{"url", kDownload}, {"signature", "c2ln"}}, std::nullopt,
       "missing field `version`"},
      {"a version that is none", Json{{"version", "1.0"}, {"url", kDownload}, {"signature", "c2ln"}},
       std::nullopt, "unexpected end of input after minor version number"},
      {"a date with an offset",
       Json{{"version", "2.0.0"},
            {"pub_date", "2030-01-02T03:04:05.25+01:00"},
            {"url", kDownload},
            {"signature", "c2ln"}},
       "2.0.0", ""},
      {"a date out of range", Json{{"version", "2.0.0"}, {"pub_date", "2030-02-30T03:04:05Z"}}, std::nullopt,
       "invalid value for `pub_date`: input is out of range"},
      {"a platform without signature",
       Json{{"version", "2.0.0"}, {"platforms", {{"linux-x86_64", {{"url", kDownload}}}}}}, std::nullopt,
       "missing field `signature`"},
      {"a relative download url", Json{{"version", "2.0.0"}, {"url", "/kivo-2.0.0"}, {"signature", "c2ln"}},
       std::nullopt, "relative URL without a base"},
      {"a version that is a number", Json{{"version", 2}}, std::nullopt,
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    // Replaces the document of the row before, so the rows do not depend on their order.
    rig.backend.set_release(c.release);
    const auto checked = check();
    if (!c.error.empty()) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message(), c.error) << c.name;
      // A failed result holds no update, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(checked) << c.name << ": " << checked.error().message();
    // Stops the test on a mismatch, because the lines below dereference the inner optional
    // whenever the row expects an offer.
    ASSERT_EQ(checked->has_value(), c.offered.has_value()) << c.name;
    if (!c.offered) continue;
    EXPECT_EQ((*checked)->current_version, "1.0.0") << c.name;
    EXPECT_EQ((*checked)->version, *c.offered) << c.name;
    EXPECT_EQ((*checked)->download.url, kDownload) << c.name;
    EXPECT_EQ((*checked)->download.signature, "c2ln") << c.name;
  }
}

// With an installer kind set, the check looks for "linux-x86_64-deb" first and falls back to
// "linux-x86_64". Without one, as in the other tests, the plain key is the sole candidate.
TEST_F(UpdateCheckTest, PrefersTheDownloadForItsInstallerKind) {
  // The rig shares this object with the app, so the change takes effect at the next check.
  rig.config->installer_kind = "deb";
  Json entries = platforms({"linux-x86_64"});
  // A different url from the plain entry's shows which of the two was chosen.
  entries["linux-x86_64-deb"] =
      Json{{"url", "https://downloads.example.com/kivo.deb"}, {"signature", "ZGVi"}};
  rig.backend.set_release(Json{{"version", "1.1.0"}, {"platforms", entries}});
  auto checked = check();
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->download.url, "https://downloads.example.com/kivo.deb");

  // An entry for another kind is never taken as a substitute. The error lists the candidates in
  // the order in which they were tried.
  rig.backend.set_release(Json{{"version", "1.1.0"}, {"platforms", platforms({"linux-x86_64-rpm"})}});
  checked = check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(
      checked.error().message(),
      "None of the fallback platforms [\"linux-x86_64-deb\", \"linux-x86_64\"] were found in the response "
      "`platforms` object");
}

TEST_F(UpdateCheckTest, FailsOnAnswersThatAreNoReleaseDocument) {
  // Error statuses share one general message, whatever their body holds. A 200 reply whose body
  // cannot be decoded gives the decoder's own message instead, which says what was wrong with the
  // text.
  const struct {
    std::string name;
    Fault fault;
    std::string error;
  } cases[] = {
      {"404", Fault::reply(404, "{}", "/version/latest"), std::string(kReleaseFetchError)},
      {"500", Fault::reply(500, "{}", "/version/latest"), std::string(kReleaseFetchError)},
      {"not JSON", Fault::reply(200, "<html>", "/version/latest", "text/html"),
       "expected value at line 1 column 1"},
      {"not an object", Fault::reply(200, "[1]", "/version/latest"),
       "invalid type: sequence, expected struct RemoteRelease"},
  };
  for (const auto& c : cases) {
    // The reply is tied to the release path and injected just before the check that is meant to
    // receive it.
    rig.backend.inject(c.fault);
    const auto checked = check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message(), c.error) << c.name;
  }
  // 204: no update, and the body is not read.
  rig.backend.set_release(std::nullopt);
  const auto checked = check();
  ASSERT_TRUE(checked);
  EXPECT_FALSE(checked->has_value());
}

TEST_F(UpdateCheckTest, BuildsTheEndpointFromTheBackendUrlSetting) {
  rig.backend.set_release(Json{{"version", "1.0.1"}, {"platforms", platforms({"linux-x86_64"})}});
  // A trailing "/" is kept: the path then begins with two slashes.
  rig.set_backend_url(rig.backend.base_url() + "/");
  (void)check();
  // The whole request list is searched, since the doubled slash makes this path differ from
  // "/version/latest". Whether that request found a release does not matter here.
  const auto requests = rig.backend.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.back().target.starts_with("//version/latest?target=linux")) << requests.back().target;

  const struct {
    std::string url;
    bool allow_http;
    std::string error;
  } cases[] = {
      {rig.backend.base_url(), false, std::string(kInsecureEndpointError)},
      {"ftp://127.0.0.1", true, std::string(kInsecureEndpointError)},
      {"127.0.0.1:8080", true, "relative URL without a base"},
      {"backend.example.com", true, "relative URL without a base"},
      {"https://:443", true, "empty host"},
      {"https://example.com:99999", true, "invalid port number"},
      {"https://exa mple.com", true, "invalid domain character"},
  };
  for (const auto& c : cases) {
    // Both values are written for each row, so no row inherits the permission or address of the
    // one before.
    rig.set_backend_url(c.url);
    rig.config->allow_insecure_transport = c.allow_http;
    // The same message is expected from build_updater and from the full check, so the check passes
    // the reason on unchanged.
    const auto built = build_updater(rig.app);
    ASSERT_FALSE(built) << c.url;
    EXPECT_EQ(built.error().message(), c.error) << c.url;
    const auto checked = check();
    ASSERT_FALSE(checked) << c.url;
    EXPECT_EQ(checked.error().message(), c.error) << c.url;
  }
  rig.set_backend_url("https://backend.example.com");
  const auto built = build_updater(rig.app);
  ASSERT_TRUE(built);
  // The built endpoint still holds its placeholders. They are filled later by
  // fill_endpoint_placeholders, so the text here does not depend on the platform or version.
  EXPECT_EQ(built->endpoint,
            "https://backend.example.com/version/"
            "latest?target={{target}}&arch={{arch}}&current_version={{current_version}}");
}

TEST_F(UpdateCheckTest, FollowsRedirectsOnlyToItsOwnSchemes) {
  rig.backend.set_release(Json{{"version", "1.0.1"}, {"platforms", platforms({"linux-x86_64"})}});
  // The first redirect leads from the download host to the backend over plain http, which passes
  // because the rig's configuration allows insecure transport.
  testing::DownloadReply moved;
  moved.status = 302;
  moved.location = rig.backend.base_url() + "/version/latest";
  // The endpoint path is added to whatever path the setting has, so the check asks for
  // "/moved/version/latest" on the download host.
  rig.set_backend_url(rig.downloads.url("/moved"));
  // The endpoint path is appended: serve the redirect there.
  rig.downloads.serve("/moved/version/latest", moved);
  auto checked = check();
  ASSERT_TRUE(checked) << checked.error().message();
  ASSERT_TRUE(checked->has_value());

  // Serving the same path again replaces the reply. The first request still succeeds here, and the
  // refusal comes from the scheme of the address it points to.
  moved.location = "ftp://127.0.0.1/version/latest";
  rig.downloads.serve("/moved/version/latest", moved);
  checked = check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message().find("ftp"), std::string::npos) << checked.error().message();
}

// --- the cycle, the loop, the status --------------------------------------------------------------------

std::vector<OrderedJson> status_payloads(const testing::FakeShell& shell) {
  // Payloads are collected in the order the events were sent, so a test can use back() for the
  // latest cycle and size() for the number of cycles.
  std::vector<OrderedJson> payloads;
  for (const RecordedEvent& event : shell.events_named(kUpdateStatusEvent)) {
    // A broadcast has no target. A mismatch is reported without ending the function, so the caller
    // still gets the complete list.
    EXPECT_FALSE(event.target.has_value()) << "\"update-status\" goes to every window";
    payloads.push_back(event.payload);
  }
  return payloads;
}

TEST_F(UpdateCheckTest, EachCycleStoresItsAnswerAndTellsEveryWindow) {
  // OrderedJson keeps keys in the order they were inserted, which is why the dump below can pin
  // the exact text as well as the content.
  const OrderedJson pending = {{"current_version", "1.0.0"}, {"latest_version", "1.0.1"}};
  rig.backend.set_release(Json{{"version", "v1.0.1"}, {"platforms", platforms({"linux-x86_64"})}});
  testing::run_task(rig.runtime, refresh_update_status(rig.app));
  // A second cycle with an unchanged answer sends its event again: events follow cycles, not
  // changes of state.
  testing::run_task(rig.runtime, refresh_update_status(rig.app));
  EXPECT_EQ(status_payloads(rig.shell), (std::vector<OrderedJson>{pending, pending}));
  EXPECT_EQ(get_update_status(rig.app), pending);
  EXPECT_EQ(get_update_status(rig.app).dump(), R"({"current_version":"1.0.0","latest_version":"1.0.1"})");
  EXPECT_TRUE(update_pending(rig.app));

  // A failed cycle empties the state and says so.
  rig.backend.inject(Fault::reply(500, "{}", "/version/latest"));
  // The earlier update must not survive a failed check. The event then carries null, the same
  // value that get_update_status returns.
  testing::run_task(rig.runtime, refresh_update_status(rig.app));
  EXPECT_EQ(status_payloads(rig.shell).back(), OrderedJson(nullptr));
  EXPECT_EQ(get_update_status(rig.app), OrderedJson(nullptr));
  EXPECT_FALSE(update_pending(rig.app));

  // So do an http endpoint that is not allowed, and no update.
  rig.backend.set_release(Json{{"version", "v1.0.1"}, {"platforms", platforms({"linux-x86_64"})}});
  // Makes an update pending again, so that the refused cycle below has something to clear. Without
  // this step its expectation would hold trivially.
  testing::run_task(rig.runtime, refresh_update_status(rig.app));
  ASSERT_TRUE(update_pending(rig.app));
  // The cycle reads the configuration anew each time, so switching the permission off is enough to
  // make the next one fail.
  rig.config->allow_insecure_transport = false;
  testing::run_task(rig.runtime, refresh_update_status(rig.app));
  EXPECT_FALSE(update_pending(rig.app));
  rig.config->allow_insecure_transport = true;
  rig.backend.set_release(std::nullopt);
  testing::run_task(rig.runtime, refresh_update_status(rig.app));
  EXPECT_FALSE(update_pending(rig.app));
  // Six cycles give six events: two with the update, one failed, one with the update again, one
  // refused for http and one without an update.
  EXPECT_EQ(status_payloads(rig.shell).size(), 6u);
}

TEST_F(UpdateCheckTest, TheLoopChecksAtOnceThenAfterEachInterval) {
  rig.backend.set_release(Json{{"version", "1.0.1"}, {"platforms", platforms({"linux-x86_64"})}});
  // The short interval lets several cycles pass within the test. The loop has no end of its own
  // here and runs until the rig's destructor stops the runtime.
  rig.app.spawn(update_check_loop(rig.app, std::chrono::milliseconds(50)), "update");
  ASSERT_TRUE(rig.shell.wait_for_events([](const auto&) { return true; }, std::chrono::milliseconds(5000)));
  EXPECT_TRUE(rig.backend.wait_for_requests("GET", "/version/latest", 1));
  // Later cycles see a changed answer.
  rig.backend.set_release(std::nullopt);
  // Waits for the newest event to be null instead of counting events, since any number of cycles
  // may have run before the answer was changed.
  ASSERT_TRUE(rig.shell.wait_for_events([](const std::vector<RecordedEvent>& events) {
    return !events.empty() && events.back().payload.is_null();
  }));
  EXPECT_FALSE(update_pending(rig.app));
  // Three requests mean the first check and two after an interval, so the loop repeats more than
  // once.
  EXPECT_TRUE(rig.backend.wait_for_requests("GET", "/version/latest", 3));
}

TEST(UpdateStatus, WithoutTheStateThereIsNoPendingUpdate) {
  testing::FakeShell shell;
  Runtime runtime;
  // No UpdateState is managed on this app, so the status functions must treat its absence as no
  // pending update.
  App app(shell, runtime);
  EXPECT_EQ(get_update_status(app), OrderedJson(nullptr));
  EXPECT_FALSE(update_pending(app));
  // The selection trigger then captures as usual.
  on_selection_hotkey(app);
  // Runs the work the trigger left for the main thread. Until then the events it causes may not
  // have been recorded.
  shell.flush_main();
  EXPECT_EQ(shell.events_named("selection:capturing").size(), 1u);
  // The capture may still be on the blocking pool or its result on the main thread; both lead to the runtime.
  runtime.stop();
  // The pool is drained before the main thread, because a capture that finishes now may still post
  // its result there. The other order could leave that result queued while the locals are
  // destroyed.
  testing::wait_for_blocking_pool_idle();
  shell.flush_main();
}

TEST(UpdateStatus, ThePendingUpdateTurnsTheSelectionTriggerIntoTheMainWindow) {
  testing::FakeShell shell;
  Runtime runtime;
  App app(shell, runtime);
  auto state = app.manage(std::make_shared<UpdateState>());
  // The state is set directly, so the trigger is tested without a backend or a check.
  state->set(UpdateInfo{"1.0.0", "1.0.1"});
  on_selection_hotkey(app);
  shell.flush_main();
  // A pending update sends the user to the main window, so the popover stays hidden and no capture
  // starts.
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.events_named("selection:capturing").empty());
  EXPECT_EQ(shell.events_named("app-opened").size(), 1u);
  EXPECT_FALSE(shell.window("popover").visible);

  state->set(std::nullopt);
  on_selection_hotkey(app);
  shell.flush_main();
  // A count of one covers both triggers: the first added no capture event, and the second, with
  // the update cleared, added this one.
  EXPECT_EQ(shell.events_named("selection:capturing").size(), 1u);
  // The capture may still be on the blocking pool or its result on the main thread; both lead to the runtime.
  runtime.stop();
  testing::wait_for_blocking_pool_idle();
  shell.flush_main();
}

// --- the clean-up
// -------------------------------------------------------------------------------------------

TEST(InstallerCleanup, RemovesOnlyLeftoverInstallerFiles) {
  TempDir temp;
  // A match starts with "kivo-" and contains "-installer", with any text after it. In
  // "kivo-installer" one hyphen serves both parts, so a pattern that demands something between
  // them would miss it.
  const std::vector<std::string> removed = {"kivo-1.3.0-installer.exe", "kivo-old-installer-copy.msi",
                                            "kivo-1.0.1-installer-Ab12Cd", "kivo-installer"};
  // Near misses: another prefix, a capital letter in either part, the shorter "kivo-install", and
  // a name where "kivo-" is not at the very start. Matching is therefore case-sensitive and tied
  // to the beginning of the name.
  const std::vector<std::string> kept = {"kivo-setup.exe",       "other-installer.exe",
                                         "Kivo-1.0.0-installer", "kivo-1.0.0-Installer",
                                         "kivo-install",         "xkivo-1-installer"};
  for (const auto& name : removed)
    write_text_file(temp / name, "x");
  for (const auto& name : kept)
    write_text_file(temp / name, "x");
  // A folder whose name matches stays, and so does what it holds.
  write_text_file(temp / "kivo-2-installer-dir" / "kivo-2-installer", "x");
  // So do files in subfolders, and a link's target (only the link goes).
  write_text_file(temp / "sub" / "kivo-1.0.0-installer", "x");
  write_text_file(temp / "target.txt", "x");
  std::filesystem::create_symlink(temp / "target.txt", temp / "kivo-link-installer");
  // A name that is not UTF-8 is left alone.
  write_text_file(temp / "kivo-\xff-installer", "x");

  // Works on the private folder, so files in the system's real temporary folder are not touched.
  cleanup_old_installers(temp.path());

  for (const auto& name : removed)
    EXPECT_FALSE(std::filesystem::exists(temp / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(std::filesystem::exists(temp / name)) << name;
  // The file inside has a matching name as well, so this shows that the clean-up neither removes
  // matching folders nor descends into them.
  EXPECT_TRUE(std::filesystem::exists(temp / "kivo-2-installer-dir" / "kivo-2-installer"));
  EXPECT_TRUE(std::filesystem::exists(temp / "sub" / "kivo-1.0.0-installer"));
  EXPECT_TRUE(std::filesystem::exists(temp / "target.txt"));
  // is_symlink looks at the link itself. exists would follow it, and would also be false for a
  // link left behind without its target.
  EXPECT_FALSE(std::filesystem::is_symlink(temp / "kivo-link-installer"));
  EXPECT_TRUE(std::filesystem::exists(temp / "kivo-\xff-installer"));

  // A folder that cannot be listed is no error.
  cleanup_old_installers(temp / "missing");
}

}  // namespace
}  // namespace kivo
