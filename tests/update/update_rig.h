// An application wired for update tests: the fake backend answering /version/latest, a download host for
// installers, the fake shell, the settings pointing at the backend, an UpdateState, and an updater
// configuration with a test signing key made by the minisign program, plain http allowed (the servers are
// on loopback) and a private temporary folder for installers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app.h"
#include "http/http_client.h"
#include "platform/posix_process.h"
#include "settings/config_state.h"
#include "support/fake_backend.h"
#include "support/fake_download_host.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "update/update_state.h"
#include "update/updater.h"
#include "util/base64.h"

namespace kivo::testing {

// A minisign key pair made for the test run, and signatures made with it.
class SigningKey {
 public:
  explicit SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    minisign({"-G", "-W", "-f", "-p", pub().string(), "-s", sec().string()});
  }

  // The public key file, base64-encoded, as a deployment configures it.
  std::string public_key() const { return base64_encode(read_text_file(pub())); }

  // The text of the signature file of `file`; `legacy`: the form signed over the file itself.
  std::string signature_text(
      const std::filesystem::path& file, bool legacy = false,
      const std::string& trusted_comment = "timestamp:1700000000\tfile:installer") const {
    const auto sig = dir_ / "installer.minisig";
    std::vector<std::string> args = {"-S", "-s",          sec().string(), "-x",           sig.string(),
                                     "-m", file.string(), "-t",           trusted_comment};
    if (legacy) args.insert(args.begin() + 1, "-l");
    minisign(args);
    return read_text_file(sig);
  }

  // The same, base64-encoded, as a release document carries it.
  std::string signature(const std::filesystem::path& file, bool legacy = false) const {
    return base64_encode(signature_text(file, legacy));
  }

 private:
  std::filesystem::path pub() const { return dir_ / "key.pub"; }
  std::filesystem::path sec() const { return dir_ / "key.sec"; }

  void minisign(std::vector<std::string> args) const {
    auto program = platform::find_program("minisign");
    ASSERT_TRUE(program) << "the minisign program is needed to make test keys";
    args.insert(args.begin(), program->string());
    platform::CaptureLimits limits;
    limits.poll_interval = std::chrono::milliseconds(5);
    auto run = platform::run_captured(args, dir_, limits);
    ASSERT_TRUE(run) << run.error().chain();
    ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  }

  std::filesystem::path dir_;
};

class UpdateRig {
 public:
  UpdateRig() : key(keys_dir / "deployment") {
    AppConfig app_config = app_config_default();
    app_config.backend_url = backend.base_url();
    settings = app.manage(std::make_shared<ConfigState>(app_config));
    state = app.manage(std::make_shared<UpdateState>());
    UpdaterConfig updater;
    updater.public_key = key.public_key();
    updater.current_version = "1.0.0";
    updater.target = "linux";
    updater.arch = "x86_64";
    updater.allow_insecure_transport = true;
    updater.relaunch_args = {"--minimized", "two words"};
    updater.installer_dir = temp.path();
    config = app.manage(std::make_shared<UpdaterConfig>(updater));
  }
  ~UpdateRig() {
    runtime.stop();
    // Transfers a stopped task left behind finish before the servers go.
    for (int i = 0; i < 500 && http_transfers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void set_backend_url(std::string url) {
    AppConfig next = settings->get();
    next.backend_url = std::move(url);
    settings->replace(std::move(next));
  }

  // A release document offering `version` for "linux-x86_64" at `url` with `signature`.
  static Json release(const std::string& version, const std::string& url, const std::string& signature) {
    return Json{{"version", version},
                {"notes", "fixes"},
                {"pub_date", "2030-01-02T03:04:05Z"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  }

  TempDir keys_dir;
  TempDir temp;  // the installers' temporary folder
  SigningKey key;
  FakeBackend backend;
  FakeDownloadHost downloads;
  FakeShell shell;
  Runtime runtime;
  App app{shell, runtime};
  std::shared_ptr<ConfigState> settings;
  std::shared_ptr<UpdateState> state;
  std::shared_ptr<UpdaterConfig> config;
};

}  // namespace kivo::testing
