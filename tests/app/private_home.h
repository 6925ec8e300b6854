// The settings of a test come from its own folders: a private home, configuration, data and cache folder, and
// none of the `kivo_` overrides the outside environment may hold (`env` restores them all afterwards).
#pragma once

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::testing {

inline void use_private_home(const TempDir& dir, ScopedEnv& env) {
  env.set("HOME", (dir / "home").string())
      .set("XDG_CONFIG_HOME", (dir / "config").string())
      .set("XDG_DATA_HOME", (dir / "data").string())
      .set("XDG_CACHE_HOME", (dir / "cache").string());
  for (const char* name :
       {"kivo_BACKEND_URL", "kivo_WEBSITE_URL", "kivo_HOTKEY", "kivo_RECORD_HOTKEY", "kivo_TARGET_LANGUAGE"})
    env.unset(name);
}

}  // namespace kivo::testing
