/*
 * Plays Pd for the module under test: the extern "C" functions at the end record what the module
 * asks for, and the host functions drive it from that record. Loading the module runs its setup
 * routine, whose class calls fill the class table. create() then runs the class's creation
 * routine, prepare() lets the "dsp" method write a chain of words, and run() walks that chain for
 * one block. The callbacks learn which object they serve from file-wide pointers that are set only
 * around the call into the module, so one creation or preparation runs at a time. Misuse ends the
 * test run with a message on stderr and abort().
 */
#include "pd_host.h"
#include "loader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#ifndef TRENZEL_MODULE_PATH
#error "TRENZEL_MODULE_PATH must name the built module"
#endif

// Completes the type that m_pd.h leaves opaque behind t_class, so a class pointer held by the
// module leads straight to the host's own record.
struct _class
{
    host::ClassInfo info;
};

namespace host {

std::vector<std::string> console;
std::vector<std::string> poststrings;

namespace {

// The table is built at its first use, so a call during static initialisation finds it ready. The
// unique_ptr keeps each symbol at a fixed address for as long as the table lives.
std::map<std::string, std::unique_ptr<t_symbol>> &symbols()
{
    static std::map<std::string, std::unique_ptr<t_symbol>> table;
    return table;
}

std::map<std::string, std::unique_ptr<_class>> &classes()
{
    static std::map<std::string, std::unique_ptr<_class>> table;
    return table;
}

std::map<t_object *, Object *> &objects()
{
    static std::map<t_object *, Object *> table;
    return table;
}

bool refusing_classes = false;       // whether class_new gives no class (setup_again)
int calls_without_class = 0;         // calls to the class functions with a null class
Object *creating = nullptr;          // the object whose creation routine is running
std::vector<t_int> *chain = nullptr; // where dsp_add writes during a preparation
Object *preparing = nullptr;         // the object whose "dsp" method is running
t_signal **preparing_signals = nullptr; // and the descriptors it was handed

// Words reserved for an object's chain at creation, so that a preparation's calls to the allocator
// are the module's own.
const size_t kChainWords = 64;

// The signal descriptors that the host hands out, laid out as each Pd lays out t_signal, as far as a
// class reads it, whichever m_pd.h the host is built against: up to 0.53 the block length, the
// vector, the sample rate and a reference count; from 0.54 on the channel count in the reference
// count's place.
struct Signal053
{
    int s_n;
    t_sample *s_vec;
    t_float s_sr;
    int s_refcount;
};
struct Signal054
{
    int s_length;
    t_sample *s_vec;
    t_float s_sr;
    int s_nchans;
};
// The outputs that signal_setmultiout made in the running preparation.
Signal054 made_outputs[kOutputs];

// Whether vectors of na and nb samples overlap.
bool overlap(const t_sample *a, size_t na, const t_sample *b, size_t nb)
{
    // The ranges are half open, so vectors that only touch do not overlap: 64 samples at a and 64
    // at a + 64 give false.
    return a < b + nb && b < a + na;
}

// dsp_add_zero's routine: zeroes w[2] samples from w[1].
t_int *zero_perform(t_int *w)
{
    memset((t_sample *)w[1], 0, (size_t)w[2] * sizeof(t_sample));
    // Three words are consumed: the routine, the vector and the count, just as dsp_add_zero pushes
    // them.
    return w + 3;
}

// The fill of output vectors: signalling NaNs (sign set, quiet bit clear) whose upper half is this
// family; the lower half counts the vectors filled, so that no two blocks or outputs look alike.
const uint32_t kFillFamily = 0xffa50000u;
const uint32_t kFamilyMask = 0xffff0000u;
uint32_t fills = 0;

void fill(t_sample *v, int n, float value)
{
    for (int i = 0; i < n; i++)
        v[i] = value;
}

// Makes the next fill value by setting the counter into the lower half: the sixth call gives
// 0xffa50005. After 65536 fills the lower half starts again from 0. The word is copied bit by bit,
// as a numeric conversion would lose the pattern.
float next_fill()
{
    uint32_t word = kFillFamily | (fills++ & ~kFamilyMask);
    float f;
    memcpy(&f, &word, sizeof f);
    return f;
}

// Text that does not fit the buffer is cut to 4095 characters.
std::string vformat(const char *fmt, va_list ap)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

// Collects a type list that ends with A_NULL. The first type is the caller's named parameter, so a
// list that starts with A_NULL reads nothing from ap. The caller does va_start and va_end.
std::vector<t_atomtype> arg_list(t_atomtype first, va_list ap)
{
    std::vector<t_atomtype> args;
    // An enum passed through an ellipsis is read here as an int.
    for (int a = first; a != A_NULL; a = va_arg(ap, int))
        args.push_back((t_atomtype)a);
    return args;
}

// Finds the host's object for a record. While the creation routine runs, the record is not in the
// table yet, because create() enters it only after the routine returns; so the object being
// created is tried first, with the record that pd_new noted.
Object *owner_of(t_object *record)
{
    if (creating && creating->record == record)
        return creating;
    auto it = objects().find(record);
    if (it == objects().end())
    {
        fprintf(stderr, "test host: call for an unknown object\n");
        abort();
    }
    return it->second;
}

} // namespace

Version pd_version()
{
    // The environment is read once, at the first call; changing the variable later has no effect.
    // All three numbers are required, so "0.55" aborts.
    static const Version version = [] {
        Version v = {0, 53, 1};
        const char *given = getenv("TRENZEL_HOST_PD");
        if (given && sscanf(given, "%d.%d.%d", &v.major, &v.minor, &v.bugfix) != 3)
        {
            fprintf(stderr, "test host: TRENZEL_HOST_PD=%s is no version\n", given);
            abort();
        }
        return v;
    }();
    return version;
}

bool multichannel()
{
    Version v = pd_version();
    return v.major > 0 || v.minor >= 54;
}

void *module()
{
    static void *handle = [] {
        std::string error;
        void *h = load_library(TRENZEL_MODULE_PATH, error);
        if (!h)
        {
            fprintf(stderr, "test host: cannot load %s: %s\n", TRENZEL_MODULE_PATH, error.c_str());
            abort();
        }
        auto setup = (void (*)(void))library_symbol(h, "trenzel_tilde_setup");
        if (!setup)
        {
            fprintf(stderr, "test host: no trenzel_tilde_setup in %s\n", TRENZEL_MODULE_PATH);
            abort();
        }
        // The handle is still being initialised while setup runs, so the callbacks that setup
        // reaches must not call module(): re-entering the initialisation of a local static is
        // undefined.
        setup();
        return h;
    }();
    return handle;
}

int setup_again(bool refused)
{
    // module() comes before the flag is set, so that if this is the first use, the ordinary setup
    // inside it still gets its class. The counter is then reset and covers the second setup alone.
    auto setup = (void (*)(void))library_symbol(module(), "trenzel_tilde_setup");
    refusing_classes = refused;
    calls_without_class = 0;
    setup();
    refusing_classes = false;
    return calls_without_class;
}

void *symbol(const char *name)
{
    return library_symbol(module(), name);
}

const ClassInfo &class_info(const char *name)
{
    // A class that another module registered is there already; trenzel~'s needs the module loaded.
    auto it = classes().find(name);
    if (it == classes().end())
    {
        module();
        it = classes().find(name);
    }
    if (it == classes().end())
    {
        fprintf(stderr, "test host: no class %s\n", name);
        abort();
    }
    return it->second->info;
}

// Runs the class's creation routine without arguments. `creating` must be set around it, since the
// routine calls pd_new, signalinlet_new and outlet_new, which store their results in this object.
Object *create(const char *class_name)
{
    const ClassInfo &info = class_info(class_name);
    auto *o = new Object;
    o->chain.reserve(kChainWords);
    creating = o;
    o->record = (t_object *)info.new_method();
    creating = nullptr;
    objects()[o->record] = o;
    return o;
}

// The order matters: the class's free method still needs the record, and the table entry goes
// before the memory, so that no freed record can be looked up. The record comes from pd_new's
// calloc, hence free; the Object from new, hence delete.
void destroy(Object *o)
{
    const ClassInfo &info = class_info("trenzel~");
    ((void (*)(void *))info.free_method)(o->record);
    objects().erase(o->record);
    free(o->record);
    delete o;
}

void set_main_float(Object *o, t_float f)
{
    const ClassInfo &info = class_info("trenzel~");
    memcpy((char *)o->record + info.main_signal_onset, &f, sizeof f);
}

void send_float(Object *o, int inlet, t_float f)
{
    if (inlet < 2 || inlet - 2 >= (int)o->inlet_values.size())
    {
        fprintf(stderr, "test host: no inlet %d\n", inlet);
        abort();
    }
    // Inlet 2 is the first that the object made itself, so it has index 0; with three such inlets,
    // 2 to 4 are accepted.
    o->inlet_values[(size_t)inlet - 2] = f;
}

void prepare(Object *o, t_float sr, int n, t_sample *const vectors[kSignals], unsigned connected)
{
    const int one[kInputs] = {1, 1, 1, 1};
    prepare_channels(o, sr, n, vectors, one, connected);
}

// Builds the descriptors in the layout of the played version, runs the "dsp" method with them, and
// keeps in the object what run() needs afterwards. The vectors are kept as pointers, so the caller
// must keep them alive for the later blocks.
void prepare_channels(Object *o, t_float sr, int n, t_sample *const vectors[kSignals],
    const int channels[kInputs], unsigned connected)
{
    const ClassInfo &info = class_info("trenzel~");
    t_method dsp = nullptr;
    for (const Method &m : info.methods)
        if (!strcmp(m.selector->s_name, "dsp"))
            dsp = m.function;
    for (int i = 0; i < kSignals; i++)
        o->vectors[i] = vectors[i];
    o->block = n;
    o->connected = connected;
    for (int k = 0; k < kInputs; k++)
    {
        // The shift binds before the mask: with connected = 5, inputs 0 and 2 have signals, and
        // inputs 1 and 3 count as one channel whatever `channels` says.
        o->channels[k] = connected >> k & 1 ? channels[k] : 1;
        if (!multichannel() && o->channels[k] != 1)
        {
            fprintf(stderr, "test host: a signal of %d channels in Pd 0.53\n", o->channels[k]);
            abort();
        }
    }
    // Up to 0.53 Pd makes the outputs, of one channel; from 0.54 on, a class that asks for channels
    // makes them itself, and its descriptors hold no vector until then.
    bool own_outputs = multichannel() && (info.flags & kClassMultichannel);
    // -1 marks an output that is still to be made. signal_setmultiout overwrites it, and the loop
    // at the end stops the run for any mark left.
    for (int k = kInputs; k < kSignals; k++)
        o->channels[k] = own_outputs ? -1 : 1;
    // The descriptors live on this stack frame, so they are valid only during the "dsp" call; the
    // module has to copy what its perform routine needs.
    Signal053 signals053[kSignals] = {};
    Signal054 signals054[kSignals] = {};
    t_signal *sp[kSignals];
    for (int i = 0; i < kSignals; i++)
    {
        t_sample *vec = i >= kInputs && own_outputs ? nullptr : vectors[i];
        if (multichannel())
        {
            signals054[i] = {n, vec, sr, o->channels[i] < 0 ? 1 : o->channels[i]};
            sp[i] = (t_signal *)&signals054[i];
        }
        else
        {
            signals053[i] = {n, vec, sr, 1};
            sp[i] = (t_signal *)&signals053[i];
        }
    }
    // clear() keeps the capacity reserved in create(), so a chain of up to kChainWords words grows
    // without touching the allocator.
    o->chain.clear();
    chain = &o->chain;
    preparing = o;
    preparing_signals = sp;
    ((void (*)(void *, t_signal **))dsp)(o->record, sp);
    chain = nullptr;
    preparing = nullptr;
    preparing_signals = nullptr;
    for (int k = kInputs; k < kSignals; k++)
        if (o->channels[k] < 0)
        {
            fprintf(stderr, "test host: the dsp method made no signal for output %d\n", k - kInputs);
            abort();
        }
}

// The inputs are refilled in each block, because an output that shares an input's vector may have
// overwritten it in the block before.
long run(Object *o)
{
    const ClassInfo &info = class_info("trenzel~");
    for (int k = 0; k < kInputs; k++)
        if (!(o->connected >> k & 1))
        {
            t_float f;
            if (k == 0)
                memcpy(&f, (char *)o->record + info.main_signal_onset, sizeof f);
            else
                f = o->inlet_values[(size_t)k - 1];
            // Input k reads inlet value k - 1, as the main inlet's float lives in the record and
            // not in the list.
            fill(o->vectors[k], o->block, f);
        }
    for (int k = kInputs; k < kSignals; k++)
    {
        // All channels lie one after the other, so two channels of 64 samples make 128 to fill.
        size_t samples = (size_t)o->block * (size_t)o->channels[k];
        bool shared = false;
        for (int i = 0; i < kInputs; i++)
            shared |= overlap(o->vectors[k], samples, o->vectors[i], (size_t)o->block * (size_t)o->channels[i]);
        // An output that shares memory with an input is left alone, since filling it would destroy
        // the samples that the routine is about to read.
        if (!shared)
            fill(o->vectors[k], (int)samples, next_fill());
    }

    t_int *w = o->chain.data(), *end = w + o->chain.size();
    // Each routine tells where the next one starts. One added with two arguments takes three words
    // and returns w + 3.
    while (w < end)
    {
        unsigned long calls;
        t_int *next = perform(w, &calls);
        if (calls)
        {
            fprintf(stderr, "test host: the perform routine called the allocator %lu times\n", calls);
            abort();
        }
        // Without this check, a routine that returned its own address or an earlier one would keep
        // the loop running forever.
        if (next <= w)
        {
            fprintf(stderr, "test host: a perform routine returned no words past its own\n");
            abort();
        }
        w = next;
    }
    return w - o->chain.data();
}

// The count is the difference of two readings around the call, so nothing else that could allocate
// may come between them.
t_int *perform(t_int *w, unsigned long *calls)
{
    unsigned long before = host_allocator_calls();
    t_int *next = ((t_perfroutine)w[0])(w);
    *calls = host_allocator_calls() - before;
    return next;
}

// Compares the upper half only, so the fill of any block matches: 0xffa50005 and 0xffa50006 both
// count as unwritten.
bool unwritten(float sample)
{
    uint32_t word;
    memcpy(&word, &sample, sizeof word);
    return (word & kFamilyMask) == kFillFamily;
}

} // namespace host

using host::Object;

extern "C" {

// Equal names give the same pointer, so symbols can be compared by address. The name points into
// the map's key, not at the caller's string, which may go away.
t_symbol *gensym(const char *s)
{
    auto &table = host::symbols();
    auto it = table.find(s);
    if (it != table.end())
        return it->second.get();
    auto inserted = table.emplace(s, std::make_unique<t_symbol>()).first;
    t_symbol *result = inserted->second.get();
    result->s_name = inserted->first.c_str(); // map keys never move
    return result;
}

t_class *class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod, size_t size,
    int flags, t_atomtype arg1, ...)
{
    if (host::refusing_classes)
        return nullptr;
    auto c = std::make_unique<_class>();
    c->info.name = name->s_name;
    c->info.new_method = newmethod;
    c->info.free_method = freemethod;
    c->info.size = size;
    c->info.flags = flags;
    // Stays at -1 until class_domainsignalin gives the offset of the float field; set_main_float
    // and run() use it as a byte offset into the record.
    c->info.main_signal_onset = -1;
    va_list ap;
    va_start(ap, arg1);
    c->info.creation_args = host::arg_list(arg1, ap);
    va_end(ap);
    t_class *result = c.get();
    // Registering a name again replaces the entry and frees the earlier class, so a reference from
    // class_info must not be kept across setup_again(false).
    host::classes()[name->s_name] = std::move(c);
    return result;
}

void class_domainsignalin(t_class *c, int onset)
{
    if (!c)
    {
        host::calls_without_class++;
        return;
    }
    c->info.main_signal_onset = onset;
}

// With a null class the call is only counted, for setup_again, and the argument list is not
// opened.
void class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, ...)
{
    if (!c)
    {
        host::calls_without_class++;
        return;
    }
    va_list ap;
    va_start(ap, arg1);
    c->info.methods.push_back({sel, fn, host::arg_list(arg1, ap)});
    va_end(ap);
}

void class_doaddfloat(t_class *c, t_method fn)
{
    if (!c)
    {
        host::calls_without_class++;
        return;
    }
    c->info.float_method = fn;
}

void post(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    host::console.push_back(host::vformat(fmt, ap));
    va_end(ap);
}

void pd_error(const void *, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    host::console.push_back("error: " + host::vformat(fmt, ap));
    va_end(ap);
}

void poststring(const char *s)
{
    host::poststrings.push_back(s);
}

// Allocates the class's full size, zeroed, with the t_object at its start. The record is noted at
// once, so that owner_of recognises it when the creation routine goes on to add inlets and
// outlets.
t_pd *pd_new(t_class *c)
{
    auto *record = (t_object *)calloc(1, c->info.size);
    record->ob_pd = c;
    if (host::creating)
        host::creating->record = record;
    return &record->ob_pd;
}

t_inlet *signalinlet_new(t_object *owner, t_float f)
{
    Object *o = host::owner_of(owner);
    o->inlets++;
    o->inlet_values.push_back(f);
    // The result is the host's object under another type: a non-null handle that must not be read
    // as an inlet.
    return (t_inlet *)o;
}

t_outlet *outlet_new(t_object *owner, t_symbol *s)
{
    Object *o = host::owner_of(owner);
    if (strcmp(s->s_name, "signal"))
    {
        fprintf(stderr, "test host: outlet of type %s\n", s->s_name);
        abort();
    }
    o->outlets++;
    return (t_outlet *)o;
}

void dsp_add_zero(t_sample *out, int n)
{
    if (!host::chain)
    {
        fprintf(stderr, "test host: dsp_add_zero outside a preparation\n");
        abort();
    }
    host::chain->push_back((t_int)host::zero_perform);
    host::chain->push_back((t_int)out);
    host::chain->push_back((t_int)n);
}

// Gives an output its channels and its memory, in place of the empty descriptor that the "dsp"
// method was handed.
void signal_setmultiout(t_signal **sig, int nchans)
{
    host::Object *o = host::preparing;
    if (!host::multichannel() || !o)
    {
        fprintf(stderr, "test host: signal_setmultiout %s\n",
            o ? "in a Pd without multichannel signals" : "outside a preparation");
        abort();
    }
    // The output's number is its distance from the start of the descriptor array, so sig must
    // point into that array and not at a copy of the pointer.
    ptrdiff_t k = sig - host::preparing_signals;
    if (k < host::kInputs || k >= host::kSignals)
    {
        fprintf(stderr, "test host: signal_setmultiout on descriptor %td, which is no output\n", k);
        abort();
    }
    const host::Signal054 *given = (const host::Signal054 *)*sig;
    host::Signal054 &made = host::made_outputs[k - host::kInputs];
    // Length and rate carry over from the handed descriptor; the vector is the one the test gave
    // to prepare_channels, which must have room for nchans blocks.
    made = {given->s_length, o->vectors[k], given->s_sr, nchans};
    *sig = (t_signal *)&made;
    o->channels[k] = nchans;
}

// From Pd 0.55 on m_pd.h declares it with a result, the version code, and renames the callers' calls
// to a wrapper of its own; the host defines it as the header it is built against declares it.
#undef sys_getversion
using VersionResult = decltype(sys_getversion(nullptr, nullptr, nullptr));
VersionResult sys_getversion(int *major, int *minor, int *bugfix)
{
    host::Version v = host::pd_version();
    *major = v.major;
    *minor = v.minor;
    *bugfix = v.bugfix;
    // Packs one byte each for minor and bugfix below the major number: 0.55.2 gives 55 * 256 + 2 =
    // 14082. Where the header declares no result, the cast to void discards the value.
    return (VersionResult)((unsigned)v.major << 16 | (unsigned)v.minor << 8 | (unsigned)v.bugfix);
}

// Appends the routine and then its n arguments, so the routine finds itself at w[0] and its
// arguments from w[1] on. n does not count the routine.
void dsp_add(t_perfroutine f, int n, ...)
{
    if (!host::chain)
    {
        fprintf(stderr, "test host: dsp_add outside a preparation\n");
        abort();
    }
    host::chain->push_back((t_int)f);
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; i++)
        host::chain->push_back(va_arg(ap, t_int));
    va_end(ap);
}

} // extern "C"
