// The application handle on the recording shell with the settings and agent states and the command
// dispatcher installed, in a private home and configuration folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "app/app.h"
#include "app/config_state.h"
#include "app/dispatcher.h"
#include "support/fake_shell.h"
#include "support/ipc_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace kivo::testing {

class IpcFixture : public ::testing::Test {
 protected:
  IpcFixture() {
    env.set("HOME", (dir / "home").string()).set("XDG_CONFIG_HOME", (dir / "config").string());
    for (const char* name : {"kivo_BACKEND_URL", "kivo_WEBSITE_URL", "kivo_HOTKEY", "kivo_RECORD_HOTKEY",
                             "kivo_TARGET_LANGUAGE"})
      env.unset(name);
    set_log_sink([this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      log.push_back(line);
    });
    install_command_dispatcher(app);
  }
  ~IpcFixture() override { set_log_sink({}); }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& command, Json args = Json::object()) {
    auto outcome = invoke(shell, command, std::move(args));
    return outcome.reply ? "<ok: " + outcome.reply->dump() + ">" : outcome.reply.error().message();
  }

  TempDir dir;
  ScopedEnv env;
  std::mutex log_mutex;
  std::vector<std::string> log;
  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  std::shared_ptr<ConfigState> settings = app.manage(std::make_shared<ConfigState>(app_config_default()));
  std::shared_ptr<AgentState> agent = app.manage(std::make_shared<AgentState>());
};

}  // namespace kivo::testing
