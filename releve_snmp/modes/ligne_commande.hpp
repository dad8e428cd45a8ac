#pragma once
// The console tool's entry: options, address list, and the choice of run.

namespace releve::modes {

// Returns the exit status.
int principal(int argc, char** argv);

}  // namespace releve::modes
