#pragma once

namespace pinwhirl {

// The whole desktop application: single-instance guard, context, services, window.
// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace pinwhirl
