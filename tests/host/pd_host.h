// A small stand-in for the Pd host: it provides the part of Pd's external API that the module calls,
// loads the built module (loader.h), and drives objects through creation, DSP preparation, blocks
// and deletion the way Pd does.
#pragma once

#include <string>
#include <vector>

#include "m_pd.h"

extern "C" {
// 0: realloc works; k > 0: the k-th realloc call from now returns null (anywhere in the process; in
// the Windows build, where the module's imports are redirected, in the module only).
extern int host_realloc_fail_in;
}

namespace host {

// Everything the module printed: post() and pd_error() lines, and poststring() texts as handed over.
extern std::vector<std::string> console;
extern std::vector<std::string> poststrings;

// Loads the module once per process and calls its setup routine; aborts the test run on failure.
void *module();
// Looks up an exported symbol of the loaded module, or null.
void *symbol(const char *name);
template <class F> F function(const char *name)
{
    return reinterpret_cast<F>(symbol(name));
}

// The class that the module registered, as the host sees it.
struct Method
{
    t_symbol *selector;
    t_method function;
    std::vector<t_atomtype> args;
};
struct ClassInfo
{
    std::string name;
    t_newmethod new_method;
    t_method free_method;
    size_t size;
    int flags;
    std::vector<t_atomtype> creation_args;
    int main_signal_onset; // -1 if none
    std::vector<Method> methods;
};
const ClassInfo &class_info(const char *name);

// One object, created through the class's creation routine.
struct Object
{
    t_object *record = nullptr;
    int inlets = 0; // extra inlets created by the object
    int outlets = 0;
    std::vector<t_float> inlet_values;
    std::vector<t_int> chain; // the words of its last dsp_add: routine, then arguments
};

Object *create(const char *class_name = "trenzel~");
void destroy(Object *o);
// Writes the main signal inlet's float field, as a float sent to inlet 1 would.
void set_main_float(Object *o, t_float f);
// Calls the "dsp" method with six signal descriptors (four inputs, two outputs) of one block.
void prepare(Object *o, t_float sr, int n, t_sample *const vectors[6]);
// Runs the routine that the last preparation added once; returns how many words it consumed.
long run(Object *o);

} // namespace host
