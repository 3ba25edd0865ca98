// The task worker programs: the worker role alone, built from the core libraries, so that a
// task's process maps no window library (Qt Widgets, Gui, the display's libraries), and in
// the programs of one kind no other kind's libraries either. Their command line and
// standard input are the worker role's of the main program:
//     tavrin-task --tavrin-worker [--window-log=…] [--file-log=…] [--console-channel]
#include <cstring>
#include <vector>

#include "app/entry.h"
#include "platform/process.h"
#include "runtime/worker.h"
#include "runtime/worker_args.h"

namespace tavrin {
// The task kinds this program is built with: every kind (tavrin-task), or one
// (tavrin-task-<kind>, which maps only that kind's libraries).
void register_worker_kinds();
}  // namespace tavrin

int main(int argc, char** argv)
{
    tavrin::platform::prepare_standard_streams();
    tavrin::register_worker_kinds();
    if (argc < 2 || std::strcmp(argv[1], tavrin::worker_role_arg) != 0) return 2;
    return tavrin::run_worker(std::vector<std::string>(argv + 2, argv + argc));
}
