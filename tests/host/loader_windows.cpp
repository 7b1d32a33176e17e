// The module as Pd for Windows loads it: LoadLibrary binds its imports of Pd's API to pd.dll, the
// test host's DLL of that name, which this process has loaded already.
//
// Windows has no interposition of a C runtime function by name: a DLL calls the runtime through its
// own import address table, which the loader fills in. So once the module is loaded, the entries of
// the allocator's functions are pointed at the host's stand-ins (allocator_windows.c). Only the
// module's own calls go through them (those of the MinGW runtime code linked into it included); the
// host's and the tests' go straight to the runtime.
#include "loader.h"

#include <windows.h>

#include <cstring>
#include <string>

extern "C" {
void *host_module_malloc(size_t n);
void *host_module_calloc(size_t count, size_t size);
void *host_module_realloc(void *p, size_t n);
void host_module_free(void *p);
}

namespace host {

namespace {

struct Hook
{
    const char *name; // the imported function
    void *function;   // what the module calls instead
};

const Hook hooks[] = {
    {"malloc", (void *)host_module_malloc},
    {"calloc", (void *)host_module_calloc},
    {"realloc", (void *)host_module_realloc},
    {"free", (void *)host_module_free},
};

void redirect_imports(HMODULE module)
{
    auto *base = (unsigned char *)module;
    auto *dos = (const IMAGE_DOS_HEADER *)base;
    auto *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress)
        return;
    for (auto *dll = (const IMAGE_IMPORT_DESCRIPTOR *)(base + imports.VirtualAddress); dll->Name; dll++)
    {
        // The names of the imports, and beside them, entry for entry, the addresses the loader wrote.
        auto *name = (const IMAGE_THUNK_DATA *)(base + dll->OriginalFirstThunk);
        auto *slot = (IMAGE_THUNK_DATA *)(base + dll->FirstThunk);
        for (; name->u1.AddressOfData; name++, slot++)
        {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
                continue;
            auto *by_name = (const IMAGE_IMPORT_BY_NAME *)(base + name->u1.AddressOfData);
            for (const Hook &hook : hooks)
            {
                if (strcmp((const char *)by_name->Name, hook.name))
                    continue;
                DWORD protection;
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection);
                slot->u1.Function = (ULONG_PTR)hook.function;
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            }
        }
    }
}

} // namespace

void *load_library(const char *path, std::string &error)
{
    HMODULE library = LoadLibraryA(path);
    if (!library)
    {
        error = "LoadLibrary error " + std::to_string(GetLastError());
        return nullptr;
    }
    redirect_imports(library);
    return (void *)library;
}

void *library_symbol(void *library, const char *name)
{
    return (void *)GetProcAddress((HMODULE)library, name);
}

} // namespace host
