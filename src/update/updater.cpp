/*
 * Asks the update server for a release and picks the download that suits this copy of the program.
 * check_update() drives the work: build_updater() joins the base URL with the configuration and
 * refuses a scheme that isn't allowed, the placeholders are filled for the request, and the answer
 * goes through parse_release_document(). The versions are compared before release_download() runs,
 * so a release that isn't newer needs no entry for this platform. The mutable state shared between
 * calls is the configuration adjustment, which a mutex guards.
 */
#include "update/updater.h"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "http/http_client.h"
#include "manifest/manifest.h"
#include "settings/config_state.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace kivo {
namespace {

constexpr std::string_view kUpdaterName = "kivo-updater";

constexpr const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

constexpr const char* build_target() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// Control characters and "+" as %XX; the rest as it is.
std::string encode_version(std::string_view version) {
  std::string out;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // "+" is encoded because query strings are commonly decoded with "+" as a space: "1.0.0+7"
    // becomes "1.0.0%2B7".
    if (byte < 0x20 || byte == 0x7f || c == '+') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// The cast matters: std::isalnum is undefined for the negative values a signed char can hold.
bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool is_forbidden_host_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// RFC 3339: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)".
Status check_rfc3339(std::string_view text) {
  // Gives the number made of exactly `count` digits at `at`, or nothing when a character isn't a
  // digit or the text ends too soon, so short input never causes a read past the end.
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!is_digit(text[i])) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto is_at = [&](std::size_t at, std::string_view choices) {
    return at < text.size() && choices.find(text[at]) != std::string_view::npos;
  };
  const Error invalid("input is not an RFC 3339 date-time");
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  const auto hour = digits(11, 2);
  const auto minute = digits(14, 2);
  const auto second = digits(17, 2);
  // Checks the layout only; values are judged at the end, so "2024-13-01T00:00:00Z" is reported as
  // out of range and not as malformed.
  if (!year || !is_at(4, "-") || !month || !is_at(7, "-") || !day || !is_at(10, "Tt ") || !hour ||
      !is_at(13, ":") || !minute || !is_at(16, ":") || !second) {
    return invalid;
  }
  // The fixed part up to the seconds takes 19 characters, so a fraction or the zone starts here.
  std::size_t at = 19;
  if (is_at(at, ".")) {
    const std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at]))
      ++at;
    // A "." needs at least one digit after it; there is no upper limit.
    if (at == start) return invalid;
  }
  if (is_at(at, "Zz")) {
    ++at;
  } else if (is_at(at, "+-")) {
    // In "+05:30" the hours start one character after the sign, the colon is at three and the
    // minutes at four, six characters in all.
    const auto offset_hour = digits(at + 1, 2);
    const auto offset_minute = digits(at + 4, 2);
    if (!offset_hour || !is_at(at + 3, ":") || !offset_minute) return invalid;
    if (*offset_hour > 23 || *offset_minute > 59) return Error("input is out of range");
    at += 6;
  } else {
    return invalid;
  }
  if (at != text.size()) return Error("trailing input");
  // February has 29 here; the test below takes that day away outside leap years. 2000 and 2024 are
  // leap years, 1900 isn't.
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  // The month must be tested before it is used as an index into the table. Second 60 is let
  // through for leap seconds.
  if (*month < 1 || *month > 12 || *day < 1 || *day > kDaysInMonth[*month - 1] ||
      (*month == 2 && *day == 29 && !leap) || *hour > 23 || *minute > 59 || *second > 60) {
    return Error("input is out of range");
  }
  return {};
}

// --- the release document ----------------------------------------------------------------------------------

struct RawDownload {
  std::string url;
  std::string signature;
};

Status decode_json(JsonInput& in, RawDownload& out) {
  static const auto record = JsonRecord<RawDownload>("ReleaseManifestPlatform", RecordForm::object)
                                 .required("url", &RawDownload::url)
                                 .required("signature", &RawDownload::signature);
  return record.read(in, out, RawDownload{});
}

// All fields are optional because a release may come in either of two shapes, with "platforms" or
// with a top-level "url" and "signature". parse_release_document() and release_download() decide
// what has to be there.
struct RawRelease {
  std::optional<std::string> version;
  std::optional<std::string> name;  // accepted in place of "version"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<Json> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

Status decode_json(JsonInput& in, RawRelease& out) {
  static const auto record = JsonRecord<RawRelease>("RemoteRelease", RecordForm::object)
                                 .field("version", &RawRelease::version)
                                 .field("name", &RawRelease::name)
                                 .field("notes", &RawRelease::notes)
                                 .field("pub_date", &RawRelease::pub_date)
                                 .field("platforms", &RawRelease::platforms)
                                 .field("url", &RawRelease::url)
                                 .field("signature", &RawRelease::signature);
  return record.read(in, out, RawRelease{});
}

// Checks the form of the URL and passes on the error; the scheme itself isn't judged here.
Result<ReleaseDownload> checked_download(RawDownload raw) {
  KIVO_TRY_STATUS(absolute_url_scheme(raw.url));
  return ReleaseDownload{std::move(raw.url), std::move(raw.signature)};
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

std::mutex adjustment_mutex;
UpdaterConfigAdjustment adjustment;

// Returns a copy so that the adjustment runs with the mutex released and may itself call
// set_updater_config_adjustment() without a deadlock.
UpdaterConfigAdjustment updater_config_adjustment() {
  std::lock_guard lock(adjustment_mutex);
  return adjustment;
}

}  // namespace

UpdaterConfig default_updater_config(std::vector<std::string> args) {
  UpdaterConfig config;
  config.public_key = kUpdaterPublicKey;
  config.current_version = kAppVersion;
  config.target = build_target();
  config.arch = build_arch();
  config.relaunch_args = std::move(args);
  // Runs after the fields above are set, so it can override them; an empty function is skipped, as
  // calling one would throw.
  if (const auto adjust = updater_config_adjustment()) adjust(config);
  return config;
}

void set_updater_config_adjustment(UpdaterConfigAdjustment adjust) {
  std::lock_guard lock(adjustment_mutex);
  adjustment = std::move(adjust);
}

UpdaterConfig updater_config(const App& app) {
  if (const auto registered = app.state<UpdaterConfig>()) return *registered;
  return default_updater_config({});
}

std::string updater_protocols(const UpdaterConfig& config) {
  // Must agree with the scheme test in build_updater(), which goes by the same flag.
  return config.allow_insecure_transport ? "http,https" : "https";
}

std::string updater_user_agent(const UpdaterConfig& config) {
  return fmt::format("{}/{}", kUpdaterName, config.current_version);
}

std::string update_endpoint_text(std::string_view backend_url) {
  return std::string(backend_url) + kUpdateEndpointPath;
}

std::string fill_endpoint_placeholders(std::string_view endpoint, const UpdaterConfig& config) {
  std::string url(endpoint);
  const std::string version = encode_version(config.current_version);
  // The markers are passed as arguments because braces in a format string would need escaping. The
  // first round fills "{{arch}}", the second "%7B%7Barch%7D%7D".
  for (const auto& [open, close] : {std::pair{"{{", "}}"}, std::pair{"%7B%7B", "%7D%7D"}}) {
    replace_all(url, fmt::format("{}target{}", open, close), config.target);
    replace_all(url, fmt::format("{}arch{}", open, close), config.arch);
    replace_all(url, fmt::format("{}current_version{}", open, close), version);
  }
  return url;
}

Result<std::string> absolute_url_scheme(std::string_view url) {
  const auto colon = url.find(':');
  // An empty string has no colon, so url[0] is read only when there is a first character.
  if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(url[0])) == 0)
    return Error("relative URL without a base");
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    // A "/" before the colon ends up here, so "a/b:c" counts as relative.
    if (!is_scheme_char(c)) return Error("relative URL without a base");
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Other schemes are returned without a look at the rest. "localhost:8080" therefore yields the
  // scheme "localhost", and the caller has to decide whether it accepts that.
  if (scheme != "http" && scheme != "https") return scheme;

  // A web address: an authority after the slashes, up to the path, query or fragment.
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
    rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // User information ends at the last "@", so an "@" inside it can't be taken for the start of the
  // host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Brackets come first because an IPv6 address has colons of its own: "[::1]:8080" splits into
  // "[::1]" and "8080", where a search for the last colon would cut "[::1]" apart.
  if (authority.starts_with('[')) {
    const auto end = authority.find(']');
    if (end == std::string_view::npos) return Error("invalid IPv6 address");
    host = authority.substr(0, end + 1);
    std::string_view after = authority.substr(end + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return Error("empty host");
  // A bracketed host holds "[", ":" and "]", which the character test would refuse.
  if (!host.starts_with('[')) {
    for (const char c : host) {
      if (is_forbidden_host_char(c)) return Error("invalid domain character");
    }
  }
  if (!port.empty()) {
    // Limiting the length first keeps std::stoul from overflowing: five digits reach 99999 at
    // most, and the test below refuses what is above 65535.
    if (port.size() > 5) return Error("invalid port number");
    for (const char c : port) {
      if (!is_digit(c)) return Error("invalid port number");
    }
    if (std::stoul(std::string(port)) > 65535) return Error("invalid port number");
  }
  return scheme;
}

Result<Updater> build_updater(const App& app) {
  const auto settings = app.state<ConfigState>();
  // Without a registered ConfigState the built-in base URL is used.
  const std::string backend_url =
      settings ? settings->read([](const AppConfig& config) { return config.backend_url; })
               : std::string(kDefaultBackendUrl);
  Updater updater{update_endpoint_text(backend_url), updater_config(app)};
  KIVO_TRY(const auto scheme, absolute_url_scheme(updater.endpoint));
  // Any scheme besides these two, "ftp" for example, gets the same error whatever the flag says.
  const bool allowed = scheme == "https" || (scheme == "http" && updater.config.allow_insecure_transport);
  if (!allowed) return Error(std::string(kInsecureEndpointError));
  return updater;
}

Result<ReleaseDocument> parse_release_document(std::string_view body) {
  Json parsed;
  KIVO_TRY_STATUS(read_json_text(body, [&](JsonInput& in) -> Status {
    KIVO_TRY(parsed, in.read_any());
    return {};
  }));
  KIVO_TRY(auto raw, decode_json_value<RawRelease>(parsed));

  ReleaseDocument release;
  // Presence alone decides: an empty "version" still wins over "name" and then fails in the
  // version parser.
  std::optional<std::string> version_text = raw.version ? raw.version : raw.name;
  if (!version_text) return Error("missing field `version`");
  std::string_view version = *version_text;
  // Drops each leading "v", so "v1.2.0" and "vv1.2.0" both read as 1.2.0. A capital "V" stays and
  // makes the parse fail.
  while (version.starts_with('v'))
    version.remove_prefix(1);
  KIVO_TRY(release.version, SemVer::parse(version));

  // The date is only validated; the release keeps it as the text that was sent.
  if (raw.pub_date) {
    if (auto valid = check_rfc3339(*raw.pub_date); !valid) {
      return make_error("invalid value for `pub_date`: {}", valid.error().message());
    }
  }
  release.notes = std::move(raw.notes);
  release.pub_date = std::move(raw.pub_date);
  // A null "platforms" counts as absent, which lets release_download() fall back to the top-level
  // fields.
  if (raw.platforms && !raw.platforms->is_null()) {
    if (!raw.platforms->is_object()) {
      return json_invalid_type(describe_json_value(*raw.platforms), "a map");
    }
    std::vector<std::pair<std::string, ReleaseDownload>> platforms;
    // Each entry is decoded and checked, including those for other platforms, so one malformed
    // entry fails the whole document.
    for (const auto& [key, value] : raw.platforms->items()) {
      KIVO_TRY(auto entry, decode_json_value<RawDownload>(value));
      KIVO_TRY(auto download, checked_download(std::move(entry)));
      platforms.emplace_back(key, std::move(download));
    }
    release.platforms = std::move(platforms);
  }
  if (raw.url) KIVO_TRY_STATUS(absolute_url_scheme(*raw.url));
  release.url = std::move(raw.url);
  release.signature = std::move(raw.signature);
  return release;
}

Result<ReleaseDownload> release_download(const ReleaseDocument& release, const UpdaterConfig& config) {
  // Once "platforms" is present, even as an empty object, the top-level url and signature are not
  // considered.
  if (release.platforms) {
    std::vector<std::string> keys;
    if (config.installer_kind)
      keys.push_back(fmt::format("{}-{}-{}", config.target, config.arch, *config.installer_kind));
    keys.push_back(fmt::format("{}-{}", config.target, config.arch));
    // Keys form the outer loop so that the installer-specific key wins over the plain one wherever
    // the two stand in the document.
    for (const auto& key : keys) {
      for (const auto& [name, download] : *release.platforms) {
        if (name == key) return download;
      }
    }
    std::vector<std::string> quoted;
    for (const auto& key : keys)
      quoted.push_back(fmt::format("\"{}\"", key));
    return make_error("None of the fallback platforms [{}] were found in the response `platforms` object",
                      fmt::join(quoted, ", "));
  }
  if (!release.url) return Error("the `url` field was not set on the updater response");
  if (!release.signature) return Error("the `signature` field was not set on the updater response");
  return ReleaseDownload{*release.url, *release.signature};
}

Task<Result<std::optional<AvailableUpdate>>> check_update(const App& app) {
  // The coroutine holds `app` by reference, so it must still exist when the task runs.
  KIVO_CO_TRY(const auto updater, build_updater(app));
  // Parsed before the request, so an unreadable version of this program fails without contacting
  // the server.
  KIVO_CO_TRY(const auto current, SemVer::parse(updater.config.current_version));
  KIVO_CO_TRY(auto client, HttpClient::create());
  HttpRequest request;
  request.url = fill_endpoint_placeholders(updater.endpoint, updater.config);
  request.headers = {{"Accept", "application/json"}, {"User-Agent", updater_user_agent(updater.config)}};
  request.protocols = updater_protocols(updater.config);
  request.follow_redirects = true;
  KIVO_CO_TRY(auto response, co_await std::move(client).send(std::move(request)));
  // 204 means there is nothing to offer. It has to be tested before is_success(), which also
  // accepts it, because it carries no body and parsing would fail.
  if (response.status() == 204) co_return std::optional<AvailableUpdate>();
  if (!is_success(response.status())) co_return Error(std::string(kReleaseFetchError));
  KIVO_CO_TRY(const auto body, co_await response.read_all());
  KIVO_CO_TRY(const auto release, parse_release_document(body));

  // Build metadata counts in this order: 1.2.0+2 is offered to 1.2.0+1, while 1.2.0-rc.1 isn't
  // offered to 1.2.0.
  if (release.version <= current) co_return std::optional<AvailableUpdate>();
  KIVO_CO_TRY(auto download, release_download(release, updater.config));
  // Both versions are written from their parsed form, so a release named "v1.3.0" is reported as
  // "1.3.0".
  co_return AvailableUpdate{current.to_string(), release.version.to_string(), std::move(download)};
}

}  // namespace kivo
