// Registers the task kinds before main() runs, for programs (tests, benchmarks) whose main
// is not the program's own.
#include "collectors/collectors.h"

namespace {

const bool registered = (tavrin::register_collectors(), true);

}  // namespace
