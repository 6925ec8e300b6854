// The application handle on the recording shell with the settings and agent states and the command
// dispatcher installed, in a private home and configuration folder.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "app/dispatcher.h"
#include "context/app.h"
#include "private_home.h"
#include "settings/config_state.h"
#include "support/fake_shell.h"
#include "support/ipc_client.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::testing {

class IpcFixture : public ::testing::Test {
 protected:
  IpcFixture() {
    use_private_home(dir, env);
    install_command_dispatcher(app);
  }

  // The error text of a call that must fail.
  std::string error_of(const std::string& command, Json args = Json::object()) {
    auto outcome = invoke(shell, command, std::move(args));
    return outcome.reply ? "<ok: " + outcome.reply->dump() + ">" : outcome.reply.error().message();
  }

  TempDir dir;
  ScopedEnv env;
  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  std::shared_ptr<ConfigState> settings = app.manage(std::make_shared<ConfigState>(app_config_default()));
  std::shared_ptr<AgentState> agent = app.manage(std::make_shared<AgentState>());
  LogCapture log;  // last: it keeps what the test does, not what building the fixture writes
};

}  // namespace kivo::testing
