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
// Calls to malloc, calloc, realloc and free made so far by the calling thread (host/allocator.c, or
// host/allocator_hooks.c in the fuzz targets): other threads (libFuzzer's own among them) allocate
// while a block runs. In the Windows build, the module's own calls only (host/allocator_windows.c).
unsigned long host_allocator_calls(void);
// Pd 0.54's, which its m_pd.h declares and 0.53's does not.
void signal_setmultiout(t_signal **sig, int nchans);
}

namespace host {

// The Pd that the host plays, as sys_getversion reports it: 0.53.1, or the version that the environment
// variable TRENZEL_HOST_PD gives ("0.55.2"). From 0.54 on, signals have channels (prepare_channels),
// and a class that asks for them makes its outputs with signal_setmultiout.
struct Version
{
    int major, minor, bugfix;
};
Version pd_version();
bool multichannel();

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
constexpr int kClassMultichannel = 0x10; // Pd 0.54's CLASS_MULTICHANNEL
// Which inputs of a preparation have a signal connected, one bit each from inlet 1 on.
constexpr unsigned kAllConnected = (1u << kInputs) - 1;

// One object, created through the class's creation routine.
struct Object
{
    t_object *record = nullptr;
    int inlets = 0; // extra inlets created by the object
    int outlets = 0;
    std::vector<t_float> inlet_values; // their floats: given at creation, then sent by send_float
    std::vector<t_int> chain; // the words of its last preparation's dsp_add calls: routine, arguments
    // The last preparation's signal vectors (inputs, then outputs), block length and connections, and
    // each signal's channels: an input's as given (one where nothing is connected), an output's as
    // the module asked for it (one where Pd has no channels).
    t_sample *vectors[kSignals] = {};
    int block = 0;
    unsigned connected = kAllConnected;
    int channels[kSignals] = {1, 1, 1, 1, 1, 1};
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
// The same with the channels of each input (Pd 0.54 and later); a connected input's vector holds
// channels[k] blocks of n samples one after the other, one where nothing is connected. Each output
// gets the memory of its vector when the module makes it, which must hold as many blocks as it asks
// for; the host stops the run where the module makes no output.
void prepare_channels(Object *o, t_float sr, int n, t_sample *const vectors[kSignals],
    const int channels[kInputs], unsigned connected = kAllConnected);
// Runs one block as Pd does: fills the vector of each input without a signal with its inlet's float
// (the main inlet's from the record), fills each output vector that shares memory with no input with
// a NaN of its own for this block (Pd's buffers hold whatever was there), and runs the routines that
// the last preparation added, in turn. Aborts if a routine calls the allocator. Returns how many
// words the routines consumed.
long run(Object *o);
// Calls the perform routine at w[0] with w, as run() does; returns what the routine returns, and in
// *calls the calls to the allocator that it made on this thread.
t_int *perform(t_int *w, unsigned long *calls);
// Whether an output sample still holds the fill of run(): a signalling NaN of a family that no
// arithmetic produces.
bool unwritten(float sample);

} // namespace host
