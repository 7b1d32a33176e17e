// Loads a module that calls the utility functions, as Pd for Windows would with the README's caller:
// trenzel~ first (as Pd has, once a [trenzel~] box exists), then the caller, whose setup routine is
// called; then one object of its class gets each float given and the console is printed.
//   other_driver TRENZEL_MODULE CALLER_MODULE CLASS FLOAT...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "loader.h"
#include "pd_host.h"

int main(int argc, char **argv)
{
    if (argc < 5)
    {
        fprintf(stderr, "usage: other_driver TRENZEL_MODULE CALLER_MODULE CLASS FLOAT...\n");
        return 2;
    }
    std::string error;
    void *caller = nullptr;
    for (int i = 1; i <= 2; i++)
    {
        caller = host::load_library(argv[i], error);
        if (!caller)
        {
            fprintf(stderr, "other_driver: cannot load %s: %s\n", argv[i], error.c_str());
            return 1;
        }
    }
    const std::string setup_name = std::string(argv[3]) + "_setup";
    auto setup = (void (*)(void))host::library_symbol(caller, setup_name.c_str());
    if (!setup)
    {
        fprintf(stderr, "other_driver: no %s in %s\n", setup_name.c_str(), argv[2]);
        return 1;
    }
    setup();
    const host::ClassInfo &info = host::class_info(argv[3]);
    if (!info.float_method)
    {
        fprintf(stderr, "other_driver: class %s has no float method\n", argv[3]);
        return 1;
    }
    host::Object *o = host::create(argv[3]);
    for (int i = 4; i < argc; i++)
        ((void (*)(t_object *, t_float))info.float_method)(o->record, (t_float)atof(argv[i]));
    for (const std::string &line : host::console)
        printf("%s\n", line.c_str());
    return 0;
}
