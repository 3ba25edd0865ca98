#pragma once
// The program's entry: role dispatch (worker, main process) and the run modes.
#include <iosfwd>
#include <optional>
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
// Takes the installation folder's lock for this process: one instance per installation and
// user, in both modes. The text to show when another instance holds it (naming the folder);
// nothing when this process has it, or when no lock can be made at all (a warning then).
std::optional<std::string> claim_installation();

// One line for each setting of config/SYS.INI that the program reads and the file lacks,
// naming it and what is assumed in its place; none for a file that cannot be read.
std::vector<std::string> missing_settings();
// Logs missing_settings() as warnings.
void warn_missing_settings();

// `Tavrin --history [--json] [TASK]`: prints the run history, oldest first; starts nothing.
// 0, or 1 when the history cannot be read or the arguments are not understood.
int print_history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The console's listener for one worker: forwards the worker's lines to standard output
// until the worker's channel closes.
void handle_task_message(int channel_fd);

}  // namespace tavrin
