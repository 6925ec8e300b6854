#include "update/install.h"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/http_client.h"
#include "platform/posix_process.h"
#include "platform/private_file.h"
#include "runtime/blocking.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace kivo {
namespace {

// Pieces in which a downloaded installer is read back for its verification.
constexpr std::size_t kReadPiece = 1 << 16;

// The installer kinds this host starts: an ELF executable, or a script that names its interpreter.
bool is_installer(std::string_view head) {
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

void send(const std::shared_ptr<IpcChannel>& channel, const OrderedJson& message) {
  if (channel) channel->send(message);
}

// Verifies the downloaded installer against the deployment's key and the release's signature.
Status verify_installer(const platform::PrivateFile& file, const UpdaterConfig& config,
                        std::string_view signature_text) {
  KIVO_TRY(const auto key, decode_minisign_public_key(config.public_key));
  KIVO_TRY(const auto signature, decode_minisign_signature(signature_text));
  std::uint64_t offset = 0;
  return verify_minisign(key, signature, [&]() -> Result<std::optional<std::string>> {
    KIVO_TRY(auto piece, file.read_at(offset, kReadPiece));
    if (piece) offset += piece->size();
    return piece;
  });
}

// Makes the verified installer runnable and starts it on its own.
Status start_installer(platform::PrivateFile& file, const UpdaterConfig& config) {
  KIVO_TRY(const auto head, file.read_at(0, 4));
  if (!head || !is_installer(*head)) return Error(std::string(kInvalidInstallerFormat));
  KIVO_TRY_STATUS(file.make_executable());
  KIVO_TRY_STATUS(file.close());
  KIVO_TRY(const auto outcome,
           platform::launch_detached(installer_command(file.path().string(), config.relaunch_args),
                                     Clock::duration::zero()));
  if (outcome.state == platform::LaunchOutcome::State::not_started) return outcome.cause;
  file.keep();  // it runs from there; the next start-up's clean-up removes it
  return {};
}

}  // namespace

OrderedJson install_progress_message(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  OrderedJson message = OrderedJson::object();
  message["type"] = "progress";
  message["downloaded"] = downloaded;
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
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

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
  if (response.status() < 200 || response.status() > 299) co_return download_status_error(response.status());
  const auto content_length = response.header("Content-Length");
  const std::optional<std::uint64_t> total =
      content_length ? announced_length(*content_length) : std::nullopt;

  // Private to this user until it is verified; removed on every failure.
  const auto folder = config.temp_dir.empty() ? platform::temporary_folder() : config.temp_dir;
  const std::string prefix = fmt::format("kivo-{}-installer-", update->version);
  KIVO_CO_TRY(auto file,
              co_await run_blocking([&] { return platform::PrivateFile::create(folder, prefix); }));

  std::uint64_t downloaded = 0;
  for (;;) {
    KIVO_CO_TRY(auto piece, co_await response.next_chunk());
    if (!piece) break;
    downloaded += piece->size();
    send(channel, install_progress_message(downloaded, total));
    KIVO_CO_TRY_STATUS(co_await run_blocking([&] { return file.write_all(*piece); }));
  }
  send(channel, install_finished_message());

  KIVO_CO_TRY_STATUS(
      co_await run_blocking([&] { return verify_installer(file, config, update->download.signature); }));
  KIVO_CO_TRY_STATUS(co_await run_blocking([&] { return start_installer(file, config); }));

  // The installer replaces the program and starts it again; this copy ends without answering.
  app.shell().exit(0);
  asio::steady_timer until_the_end(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await until_the_end.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return Status{};
}
#pragma GCC diagnostic pop

}  // namespace kivo
