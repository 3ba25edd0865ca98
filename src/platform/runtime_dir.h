#pragma once
#include <string>

namespace tavrin::platform {

// Makes a new folder that only the current user can enter, for the program's queue
// endpoints; Error text in `error` and empty result on failure.
std::string make_private_runtime_dir(std::string& error);
// Removes such a folder and what it holds.
void remove_runtime_dir(const std::string& dir);
// The endpoint address of a named queue inside the folder.
std::string queue_endpoint(const std::string& dir, const std::string& name);

}  // namespace tavrin::platform
