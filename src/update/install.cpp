/*
 * Takes an update from a fresh check to a running installer in one coroutine, install_update,
 * which the smaller functions serve. Bytes flow from the HTTP response, under a size limit, into a
 * private file; they are read back from it for the signature check, and only then is the file made
 * executable and launched. That order must stay, so that nothing unverified runs. The coroutine's
 * frame owns the file until start_installer calls keep(), so an earlier return drops it. Each
 * run_blocking call is awaited before the next step, which lets its lambda refer to the
 * coroutine's locals.
 */
#include "update/install.h"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/http_client.h"
#include "platform/posix_process.h"
#include "platform/private_file.h"
#include "platform/volume.h"
#include "runtime/blocking.h"
#include "settings/paths.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace kivo {
namespace {

// Pieces in which a downloaded installer is read back for its verification.
constexpr std::size_t kReadPiece = 1 << 16;

// The installer kinds this host starts: an ELF executable, or a script that names its interpreter.
bool is_installer(std::string_view head) {
  // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
  // the "E" of "ELF" would be read as part of the escape.
  return head.starts_with(
             "\x7f"
             "ELF") ||
         head.starts_with("#!");
}

Error download_status_error(int status) {
  std::string_view reason = http_reason_phrase(status);
  if (reason.empty()) reason = "<unknown status code>";
  return make_error("`Download request failed with status: {} {}`", status, reason);
}

// A null channel is allowed: the installation then runs without progress messages.
void send(const std::shared_ptr<IpcChannel>& channel, const OrderedJson& message) {
  if (channel) channel->send(message);
}

// Verifies the downloaded installer against the deployment's key and the release's signature.
Status verify_installer(const platform::PrivateFile& file, const UpdaterConfig& config,
                        std::string_view signature_text) {
  // Both texts are decoded before the file is read, so a malformed key or signature fails early.
  // The lambda hands verify_minisign one piece per call and advances by the size actually read, so
  // a short piece leaves no gap; an empty result ends the reading.
  KIVO_TRY(const auto key, decode_minisign_public_key(config.public_key));
  KIVO_TRY(const auto signature, decode_minisign_signature(signature_text));
  std::uint64_t offset = 0;
  return verify_minisign(key, signature, [&]() -> Result<std::optional<std::string>> {
    KIVO_TRY(auto piece, file.read_at(offset, kReadPiece));
    if (piece) offset += piece->size();
    return piece;
  });
}

// Why an installer in `folder` could not be started, in words that say what to do about it.
Error start_error(const std::filesystem::path& folder, const Error& cause) {
  // If the volume can't be determined, the general message with the launch error's own text is
  // used.
  const auto volume = platform::volume_of(folder);
  if (volume && !volume->runs_programs) {
    return make_error(
        "The update was downloaded and verified, but it cannot be started: {} is on a file system that does "
        "not allow programs to run (it is mounted noexec). Set XDG_CACHE_HOME to a folder on a file system "
        "that does, or ask your administrator to allow it, then try again.",
        folder.string());
  }
  return make_error(
      "The update was downloaded and verified, but its installer could not be started from {}: {}",
      folder.string(), cause.message());
}

// Makes the verified installer runnable and starts it on its own.
Status start_installer(platform::PrivateFile& file, const UpdaterConfig& config) {
  // Four bytes are enough for both kinds: the ELF mark is four bytes long and "#!" two. A file
  // that yields no bytes is refused like one of the wrong kind.
  KIVO_TRY(const auto head, file.read_at(0, 4));
  if (!head || !is_installer(*head)) return Error(std::string(kInvalidInstallerFormat));
  KIVO_TRY_STATUS(file.make_executable());
  // Closed before the launch because Linux refuses to execute a file that is still open for
  // writing.
  KIVO_TRY_STATUS(file.close());
  KIVO_TRY(const auto outcome,
           platform::launch_detached(installer_command(file.path().string(), config.relaunch_args),
                                     Clock::duration::zero()));
  if (outcome.state == platform::LaunchOutcome::State::not_started)
    return start_error(file.path().parent_path(), outcome.cause);
  file.keep();  // it runs from there; the next start-up's clean-up removes it
  return {};
}

Error not_enough_space(const std::filesystem::path& folder, std::uint64_t free, std::uint64_t needed) {
  return make_error(
      "There is not enough free space in {} for the update: it needs {} bytes and {} are free. "
      "Free some space and try again.",
      folder.string(), needed, free);
}

}  // namespace

Result<std::filesystem::path> installer_folder() {
  KIVO_TRY(const auto cache, app_cache_dir());
  return cache / kInstallerFolderName;
}

// An announced length replaces the maximum, even when it is larger. Free space then wins only if
// strictly smaller: 80 announced with 60 free gives 60 and free_space, while 80 with 80 free stays
// announced. The reason is kept so that download_limit_error can say which bound was met.
DownloadLimit download_limit(std::optional<std::uint64_t> announced, std::uint64_t maximum,
                             std::uint64_t free_space) {
  DownloadLimit limit = announced ? DownloadLimit{*announced, DownloadLimit::Reason::announced}
                                  : DownloadLimit{maximum, DownloadLimit::Reason::maximum};
  if (free_space < limit.bytes) limit = DownloadLimit{free_space, DownloadLimit::Reason::free_space};
  return limit;
}

Error download_limit_error(const DownloadLimit& limit, const std::filesystem::path& folder) {
  switch (limit.reason) {
    case DownloadLimit::Reason::announced:
      return make_error(
          "The download brought more than the {} bytes its server announced, so it was stopped and removed. "
          "Try again later.",
          limit.bytes);
    case DownloadLimit::Reason::maximum:
      // Whole mebibytes are shown as such: 209715200 is 200 * 1048576 and reads "200 MiB", while
      // 209715201 is printed in bytes.
      return make_error(
          "The download passed {} without an announced size, more than an installer can be, so it was "
          "stopped and removed. Try again later.",
          limit.bytes % (1 << 20) == 0 ? fmt::format("{} MiB", limit.bytes >> 20)
                                       : fmt::format("{} bytes", limit.bytes));
    case DownloadLimit::Reason::free_space:
      break;
  }
  return make_error(
      "The download was stopped and removed: it filled the {} bytes free in {}. "
      "Free some space and try again.",
      limit.bytes, folder.string());
}

OrderedJson install_progress_message(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  OrderedJson message = OrderedJson::object();
  message["type"] = "progress";
  message["downloaded"] = downloaded;
  // An unknown total is sent as an explicit null, so the key is present in every progress message.
  message["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
  return message;
}

OrderedJson install_finished_message() {
  return OrderedJson{{"type", "finished"}};
}

std::optional<std::uint64_t> announced_length(std::string_view value) {
  for (const char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  }
  // Only one sign is dropped: "+42" gives 42, "++42" fails at the digit test, and "+" alone is
  // left empty and gives none.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With length 1844674407370955161, a digit 5 just fits
    // and gives UINT64_MAX; a digit 6 lowers the bound to 1844674407370955160, so the result is
    // none.
    if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

// The relaunch arguments must stay last, right after "/ARGS". Each remains an element of its own,
// so one with blanks needs no quoting here.
std::vector<std::string> installer_command(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> command = {path, "/PASSIVE", "/RELAUNCH", "/UPDATE", "/ARGS"};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// g++ 12 reports a mismatched operator delete for this coroutine's frame once the calls in it are inlined;
// the frame is allocated and freed by the awaitable's own pair of operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<Status> install_update(App& app, std::shared_ptr<IpcChannel> channel) {
  KIVO_CO_TRY(auto update, co_await check_update(app));
  if (!update) co_return Error(std::string(kNoUpdateAvailable));
  const UpdaterConfig config = updater_config(app);

  KIVO_CO_TRY(auto client, HttpClient::create());
  HttpRequest request;
  request.url = update->download.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", updater_user_agent(config)}};
  request.protocols = updater_protocols(config);
  request.follow_redirects = true;
  KIVO_CO_TRY(auto response, co_await std::move(client).send(std::move(request)));
  // Checked before any folder or file is made, so a refused download leaves nothing on disk.
  if (response.status() < 200 || response.status() > 299) co_return download_status_error(response.status());
  const auto content_length = response.header("Content-Length");
  // A missing or unreadable length is no failure: total stays empty, the configured maximum
  // becomes the bound, and progress messages carry null.
  const std::optional<std::uint64_t> total =
      content_length ? announced_length(*content_length) : std::nullopt;

  // In a folder of the user's own from which it can be run; private until it is verified and removed on
  // every failure.
  KIVO_CO_TRY(const auto folder, config.installer_dir.empty()
                                     ? installer_folder()
                                     : Result<std::filesystem::path>(config.installer_dir));
  // The name has to keep matching the clean-up's test, "kivo-" at the start and "-installer"
  // within; otherwise installers left after a launch would never be removed.
  const std::string prefix = fmt::format("kivo-{}-installer-", update->version);
  // The folder is made first so that its volume can be asked for free space. An announced length
  // equal to the free space still passes; a larger one returns before the file is created.
  const auto prepare = [&]() -> Result<std::pair<platform::PrivateFile, DownloadLimit>> {
    KIVO_TRY_STATUS(platform::make_private_folder(folder));
    KIVO_TRY(const auto volume, platform::volume_of(folder));
    if (total && *total > volume.free_bytes) return not_enough_space(folder, volume.free_bytes, *total);
    KIVO_TRY(auto file, platform::PrivateFile::create(folder, prefix));
    return std::pair{std::move(file), download_limit(total, config.max_download, volume.free_bytes)};
  };
  KIVO_CO_TRY(auto prepared, co_await run_blocking(prepare));
  // These are references into prepared, which therefore has to live until the installer has been
  // started.
  auto& [file, limit] = prepared;

  std::uint64_t downloaded = 0;
  for (;;) {
    KIVO_CO_TRY(auto piece, co_await response.next_chunk());
    if (!piece) break;
    // downloaded never exceeds limit.bytes, so the subtraction can't wrap, and no sum can
    // overflow. With a limit of 100 and 90 downloaded, a piece of 10 is taken and one of 11 stops
    // the download before it is written.
    if (piece->size() > limit.bytes - downloaded) {
      response.cancel();
      co_return download_limit_error(limit, folder);
    }
    downloaded += piece->size();
    send(channel, install_progress_message(downloaded, total));
    // Waiting for each write keeps the pieces in order, holds only one at a time here, and keeps
    // piece alive while the lambda uses it.
    KIVO_CO_TRY_STATUS(co_await run_blocking([&] { return file.write_all(*piece); }));
  }
  // Means only that the download has ended: verification and launch follow and can still fail,
  // which the returned status reports.
  send(channel, install_finished_message());

  KIVO_CO_TRY_STATUS(
      co_await run_blocking([&] { return verify_installer(file, config, update->download.signature); }));
  KIVO_CO_TRY_STATUS(co_await run_blocking([&] { return start_installer(file, config); }));

  // The installer replaces the program and starts it again; this copy ends without answering.
  app.shell().exit(0);
  // A timer that practically never expires keeps the coroutine suspended, so no answer is sent
  // while the program ends. With as_tuple a cancelled wait comes back as a value instead of an
  // exception.
  asio::steady_timer until_the_end(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await until_the_end.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return Status{};
}
#pragma GCC diagnostic pop

}  // namespace kivo
