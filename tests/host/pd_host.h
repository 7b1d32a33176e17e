// A small stand-in for the Pd host: it provides the part of Pd's external API that the module calls,
// loads the built module (loader.h), and drives objects through creation, DSP preparation, blocks
// and deletion the way Pd does: inputs without a signal carry their inlet's float, output vectors come
// dirty, and a block must not call the allocator.
#pragma once

#include <string>
#include <vector>

#include "m_pd.h"

extern "C" {
// 0: realloc works; k > 0: the k-th realloc call from now (anywhere in the process) returns null.
extern int host_realloc_fail_in;
// Calls to malloc, calloc, realloc and free in the process so far (host/allocator.c, or
// host/allocator_hooks.c in the fuzz targets). In the Windows build both count the module's own calls
// only (host/allocator_windows.c).
extern unsigned long host_allocator_calls;
}

namespace host {

// Everything the module printed: post() and pd_error() lines, and poststring() texts as handed over.
extern std::vector<std::string> console;
extern std::vector<std::string> poststrings;

// Loads the module once per process and calls its setup routine; aborts the test run on failure.
void *module();
// Calls the module's setup routine once more, with class_new refusing to make any class if `refused`,
// as a Pd of another float size does (it gives a null class); returns how many calls the routine
// then made to the other class functions with a null class.
int setup_again(bool refused);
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
    t_method float_method = nullptr; // class_addfloat's, called with the record and a float
};
const ClassInfo &class_info(const char *name);

constexpr int kInputs = 4;  // frequency, run, start, length
constexpr int kOutputs = 2; // phase, loop position
constexpr int kSignals = kInputs + kOutputs;
// Which inputs of a preparation have a signal connected, one bit each from inlet 1 on.
constexpr unsigned kAllConnected = (1u << kInputs) - 1;

// One object, created through the class's creation routine.
struct Object
{
    t_object *record = nullptr;
    int inlets = 0; // extra inlets created by the object
    int outlets = 0;
    std::vector<t_float> inlet_values; // their floats: given at creation, then sent by send_float
    std::vector<t_int> chain;          // the words of its last dsp_add: routine, then arguments
    // The last preparation's signal vectors (inputs, then outputs), block length and connections.
    t_sample *vectors[kSignals] = {};
    int block = 0;
    unsigned connected = kAllConnected;
};

Object *create(const char *class_name = "trenzel~");
void destroy(Object *o);
// Writes the main signal inlet's float field, as a float sent to inlet 1 would.
void set_main_float(Object *o, t_float f);
// A float sent to inlet 2, 3 or 4 (counted from 1), which the inlet keeps.
void send_float(Object *o, int inlet, t_float f);
// Calls the "dsp" method with six signal descriptors (four inputs, two outputs) of one block. The
// inputs whose bit in `connected` is clear have no signal: their vectors carry the inlet's float.
void prepare(Object *o, t_float sr, int n, t_sample *const vectors[kSignals],
    unsigned connected = kAllConnected);
// Runs one block as Pd does: fills the vector of each input without a signal with its inlet's float
// (the main inlet's from the record), fills each output vector that shares memory with no input with
// a NaN of its own for this block (Pd's buffers hold whatever was there), and runs the routine that
// the last preparation added. Aborts if the routine calls the allocator. Returns how many words the
// routine consumed.
long run(Object *o);
// Whether an output sample still holds the fill of run(): a signalling NaN of a family that no
// arithmetic produces.
bool unwritten(float sample);

} // namespace host
