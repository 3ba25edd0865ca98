#pragma once
// Processes of this program: starting workers, ending them, naming them.
#include <string>
#include <vector>

namespace tavrin::platform {

struct ChildProcess {
    long pid = -1;
    int output_fd = -1;  // read end of the child's standard output, when captured
};

// Starts `program` with `args`; its standard input receives `input` and is then closed.
// With capture_output the child's standard output is a pipe whose read end is returned.
// A non-empty `working_dir` is the child's working directory; otherwise it shares ours.
// Error when the process cannot be started.
ChildProcess start_process(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                           bool capture_output, const std::string& working_dir = {});

// Makes the calling process (a worker or the logging process) end when the process that
// started it ends, however that ends; ends the calling process at once when its starter is
// already gone. The children of a process are bound to it by start_process on platforms
// where the starter does it (a job object on Windows); elsewhere the child asks here.
void end_with_parent();
// Whether a window can be shown: on Linux a display (X or Wayland) or a platform chosen for Qt
// (QT_QPA_PLATFORM, offscreen among them); always on Windows.
bool display_available();

// Ends a process at once.
void terminate_process(long pid);
// Waits for the process to end; gives its exit status (or -1 when it was killed).
int wait_process(long pid);
// True while the process has not ended (reaps it when it has).
bool process_running(long pid);

// Reads what is available from a captured output; an empty result means the end.
std::string read_some(int fd);
void close_fd(int fd);
// Reads standard input to its end.
std::string read_standard_input();

// Path of the running executable.
std::string executable_path();
// Gives the calling process the name that process lists show.
void set_process_title(const std::string& title);
long current_pid();
// Resident memory of a process in bytes, 0 when unknown.
long long resident_memory(long pid);

struct ProcessEntry {
    long pid = 0;
    long parent = 0;  // the parent's process id, 0 when unknown
    std::string executable;  // the executable's file name, empty when it cannot be inspected
    std::string error;  // why it could not be inspected
};
// The processes the system lists, each with its executable's file name.
std::vector<ProcessEntry> list_processes();
long parent_pid();

// The character set of the system's default code page.
std::string default_codeset();

// Makes the standard streams fit for forwarding: a write to a closed pipe fails instead of
// ending the process, and bytes pass as written, without line-end translation.
void prepare_standard_streams();

}  // namespace tavrin::platform
