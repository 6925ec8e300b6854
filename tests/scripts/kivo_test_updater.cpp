// kivo as src/main.cpp builds it, with an updater that tests can point at a key made at test time
// (KIVO_TEST_UPDATER_PUBKEY: base64 of a minisign public key file) and a plain-http server
// (KIVO_TEST_UPDATER_ALLOW_HTTP=1). Only the update gate test runs it; the kivo that ships reads neither.
#include <cstdlib>
#include <string_view>

#include "app/run.h"
#include "platform/linux/secret_service_protection.h"
#include "platform/linux/x11_platform.h"
#include "shell/gtk/gtk_shell.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  kivo::set_updater_config_adjustment([](kivo::UpdaterConfig& config) {
    if (const char* key = std::getenv("KIVO_TEST_UPDATER_PUBKEY"); key != nullptr && *key != '\0') {
      config.public_key = key;
    }
    if (const char* allow = std::getenv("KIVO_TEST_UPDATER_ALLOW_HTTP"); allow != nullptr) {
      config.allow_insecure_transport = std::string_view(allow) == "1";
    }
  });
  return kivo::run(
      argc, argv, [](const kivo::AppContext& context) { return kivo::make_gtk_shell(context); },
      [] { return kivo::make_secret_service_protection(); }, [] { return kivo::make_x11_platform(); });
}
