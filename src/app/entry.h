#pragma once
// The program's entry: role dispatch (worker, main process) and the run modes.
#include <string>
#include <vector>

#include "runtime/worker_args.h"

namespace tavrin {

int app_main(int argc, char** argv);

// Console mode: starts one worker per task of task.xml. Returns when every worker has ended.
int with_console();
// Window mode.
int with_gui(int argc, char** argv);
// Makes Qt's own texts Chinese (once a QApplication exists); false when no translation is found.
bool install_qt_translations();
// Logs the names of the environment variables at debug level, never their values.
void log_environment();
// Whether another instance of the program (its main process, a worker or its logging
// process) is running.
bool already_running();

// The console's listener for one worker: forwards the worker's lines to standard output
// until the worker's channel closes.
void handle_task_message(int channel_fd);

}  // namespace tavrin
