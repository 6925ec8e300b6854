#pragma once

namespace kivo {

// Starts kivo and runs its event loop; returns the process exit code.
int run(int argc, char** argv);

}  // namespace kivo
