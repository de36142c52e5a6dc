#pragma once
// The three commands of itzor. Each answers its exit code, or raises ExitError.
#include "cli/Options.h"

namespace cli {

int Preview(const Options& o);
int Run(const Options& o);
int Report(const Options& o);

} // namespace cli
