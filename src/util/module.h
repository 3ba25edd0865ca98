#pragma once
// Modules of this program: shared libraries that lie beside the running executable and are
// loaded on first use, so that a process which never needs what one holds does not map the
// libraries it links.
#include <string>

namespace tavrin {

// The address of `symbol` in the module file `file_name` beside the executable. The module
// is loaded once and stays loaded for the life of the process. Error when it cannot be
// loaded or does not hold the symbol.
void* module_symbol(const std::string& file_name, const char* symbol);

}  // namespace tavrin
