// The update check: the endpoint built from the backend base URL with its placeholders, the release
// document the update server answers with, and the offered update when it is newer than this program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app.h"
#include "runtime/runtime.h"
#include "update/semver.h"
#include "util/error.h"

namespace kivo {

inline constexpr std::string_view kInsecureEndpointError =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kReleaseFetchError = "Could not fetch a valid release JSON from the remote";

// How this copy of the program updates itself. Start-up registers default_updater_config() as a managed
// state; a test registers its own first (the first registration wins).
struct UpdaterConfig {
  std::string public_key;       // base64 of the minisign public key file installers are verified with
  std::string current_version;  // this program's version
  std::string target;           // the platform of the release keys: "linux"
  std::string arch;             // the processor architecture: "x86_64"
  // The kind of installer this copy was installed from, when its build recorded one: releases may then
  // offer a download for that kind ("linux-x86_64-<kind>") ahead of the plain platform's.
  std::optional<std::string> installer_kind;
  // Plain http for the endpoint and the downloads, besides https. Only test builds turn it on.
  bool allow_insecure_transport = false;
  // The program's own command-line arguments (without the program), handed to the installer so that it
  // starts the program again with them.
  std::vector<std::string> relaunch_args;
  // Where installers are written; empty: "installers" in the user's cache folder (installer_folder()).
  std::filesystem::path installer_dir;
  // The most a download without an announced size may bring (tests lower it).
  std::uint64_t max_download = std::uint64_t{512} << 20;
};

// The configuration of this build: the deployment's public key, the manifest's version, this host's
// platform and architecture, and `args` (the launch's arguments after the program's name), then changed by
// the adjustment a test program installed, if any. Nothing in the environment changes it.
UpdaterConfig default_updater_config(std::vector<std::string> args);

// A change to default_updater_config's result. Only test programs install one (the update gate's build of
// kivo points it at a key made at test time and a plain-http server); the program that ships has none.
using UpdaterConfigAdjustment = std::function<void(UpdaterConfig&)>;
void set_updater_config_adjustment(UpdaterConfigAdjustment adjust);

// The configuration registered in `app`, or the default one without arguments.
UpdaterConfig updater_config(const App& app);

// The schemes the updater's requests may use, as libcurl names them: "https", or "http,https".
std::string updater_protocols(const UpdaterConfig& config);

// The User-Agent of every updater request.
std::string updater_user_agent(const UpdaterConfig& config);

// The update check's address, with its placeholders still in it: the base URL as it is, then the path.
std::string update_endpoint_text(std::string_view backend_url);

// `endpoint` with "{{target}}", "{{arch}}" and "{{current_version}}" (also written with "%7B%7B" and
// "%7D%7D") replaced; the version has control characters and "+" percent-encoded.
std::string fill_endpoint_placeholders(std::string_view endpoint, const UpdaterConfig& config);

// The scheme (lower case) of an absolute URL, after checking its form. Errors: "relative URL without a
// base", "empty host", "invalid port number", "invalid domain character".
Result<std::string> absolute_url_scheme(std::string_view url);

// The updater of one check: the endpoint to ask, checked, and the configuration.
struct Updater {
  std::string endpoint;  // placeholders not yet filled
  UpdaterConfig config;
};

// Reads `backend_url` from the settings and builds the endpoint. Errors: the URL parser's message, or
// kInsecureEndpointError for a scheme other than https.
Result<Updater> build_updater(const App& app);

// One download of a release document.
struct ReleaseDownload {
  std::string url;
  std::string signature;  // base64 of the installer's minisign signature file
};

// A release document, read.
struct ReleaseDocument {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::vector<std::pair<std::string, ReleaseDownload>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads the body of the update server's answer. Errors: the JSON reader's message, "missing field
// `version`", the version parser's message, "invalid value for `pub_date`: ...", the URL parser's message.
Result<ReleaseDocument> parse_release_document(std::string_view body);

// The download for this copy: the platforms entry "{target}-{arch}-{kind}" or else "{target}-{arch}", or
// the top-level url and signature when there is no "platforms".
Result<ReleaseDownload> release_download(const ReleaseDocument& release, const UpdaterConfig& config);

// An update that the server offers.
struct AvailableUpdate {
  std::string current_version;
  std::string version;
  ReleaseDownload download;
};

// Asks the update server; none when it offers nothing newer than this program. Every failure is returned
// as its message.
Task<Result<std::optional<AvailableUpdate>>> check_update(const App& app);

}  // namespace kivo
