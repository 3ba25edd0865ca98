// The task worker program: the worker role alone, built from the core libraries, so that a
// task's process maps no window library (Qt Widgets, Gui, the display's libraries). Its
// command line and standard input are the worker role's of the main program:
//     tavrin-task --tavrin-worker [--window-log=…] [--file-log=…] [--console-channel]
#include <cstring>
#include <vector>

#include "app/entry.h"
#include "collectors/collectors.h"
#include "platform/process.h"
#include "runtime/worker_args.h"

int main(int argc, char** argv)
{
    tavrin::platform::prepare_standard_streams();
    tavrin::register_collectors();
    if (argc < 2 || std::strcmp(argv[1], tavrin::worker_role_arg) != 0) return 2;
    return tavrin::run_worker(std::vector<std::string>(argv + 2, argv + argc));
}
