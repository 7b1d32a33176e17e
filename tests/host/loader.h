// Loading the module file and looking up what it exports, as Pd does on each system.
#pragma once

#include <string>

namespace host {

// The loaded module, or null with the system's reason in `error`.
void *load_library(const char *path, std::string &error);
// The address of an exported symbol of a loaded module, or null.
void *library_symbol(void *library, const char *name);

} // namespace host
