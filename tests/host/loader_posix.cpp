// The module as Pd loads it on ELF systems: dlopen resolves its calls of Pd's API against the symbols
// of the test executable, and its allocator calls against the stand-ins of allocator.c.
#include "loader.h"

#include <dlfcn.h>

namespace host {

void *load_library(const char *path, std::string &error)
{
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        error = dlerror();
    return library;
}

void *library_symbol(void *library, const char *name)
{
    return dlsym(library, name);
}

} // namespace host
