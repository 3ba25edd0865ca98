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

// The same, as the entry point's function type.
template <class Fn>
Fn module_entry(const std::string& file_name, const char* symbol)
{
    return reinterpret_cast<Fn>(module_symbol(file_name, symbol));
}

}  // namespace tavrin

// Marks a module's entry point: a plain C name, exported from the module.
#if defined(_WIN32)
#define TAVRIN_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define TAVRIN_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
