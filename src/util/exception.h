#pragma once
// Failures are exceptions carrying their arguments, so that the short failure
// text ("Exception: " and the arguments) is the same everywhere.
#include <exception>
#include <source_location>
#include <string>
#include <vector>

#include "util/text.h"

namespace tavrin {

class Error : public std::exception {
public:
    explicit Error(std::vector<std::string> args, std::source_location where = std::source_location::current());
    explicit Error(const std::string& message, std::source_location where = std::source_location::current())
        : Error(std::vector<std::string>{message}, where)
    {}

    const char* what() const noexcept override { return text_.c_str(); }
    const std::vector<std::string>& args() const { return args_; }
    // Stack frames at the point of the throw, outermost last.
    const std::vector<std::string>& frames() const { return frames_; }

private:
    std::vector<std::string> args_;
    std::string text_;
    std::vector<std::string> frames_;
};

// A setter refused a value; the message is shown to the operator or logged.
class ValidationError : public Error {
public:
    using Error::Error;
};

// An input that is not whole yet (still being written, or cut off): it is not converted and
// not backed up, and the next run tries again.
class IncompleteInput : public Error {
public:
    using Error::Error;
};

// An input folder that is missing, is not a folder, or cannot be listed: nothing is converted
// from it, and nothing that depends on it is written or replaced.
class InputFolderError : public Error {
public:
    using Error::Error;
};

// "Exception: " followed by the failure's arguments joined with ", ".
std::string make_exception_str(const std::exception& e);
std::string make_exception_str(std::exception_ptr e);

// Replaces the file std.err in the working directory with the long form of the failure.
void log_std_err(const std::exception& e);
void log_std_err(std::exception_ptr e);

std::string type_name_of(const std::exception& e);

}  // namespace tavrin
