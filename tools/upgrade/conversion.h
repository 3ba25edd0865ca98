#pragma once
// Legacy task records to the main program's tasks.
#include <string>
#include <vector>

#include "legacy_reader.h"
#include "model/task.h"

namespace tavrin::upgrade {

// The task of one legacy record; `out` receives the lines the conversion prints. Error when
// the record cannot be converted (the message names no password).
TaskPtr convert_task(const TaskOrig& orig, std::vector<std::string>& out);

}  // namespace tavrin::upgrade
