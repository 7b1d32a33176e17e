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

struct _class
{
    host::ClassInfo info;
};

namespace host {

std::vector<std::string> console;
std::vector<std::string> poststrings;

namespace {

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

float next_fill()
{
    uint32_t word = kFillFamily | (fills++ & ~kFamilyMask);
    float f;
    memcpy(&f, &word, sizeof f);
    return f;
}

std::string vformat(const char *fmt, va_list ap)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

std::vector<t_atomtype> arg_list(t_atomtype first, va_list ap)
{
    std::vector<t_atomtype> args;
    for (int a = first; a != A_NULL; a = va_arg(ap, int))
        args.push_back((t_atomtype)a);
    return args;
}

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
        setup();
        return h;
    }();
    return handle;
}

int setup_again(bool refused)
{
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

Object *create(const char *class_name)
{
    const ClassInfo &info = class_info(class_name);
    auto *o = new Object;
    creating = o;
    o->record = (t_object *)info.new_method();
    creating = nullptr;
    objects()[o->record] = o;
    return o;
}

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
    o->inlet_values[(size_t)inlet - 2] = f;
}

void prepare(Object *o, t_float sr, int n, t_sample *const vectors[kSignals], unsigned connected)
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
    t_signal signals[kSignals] = {};
    t_signal *sp[kSignals];
    for (int i = 0; i < kSignals; i++)
    {
        signals[i].s_n = n;
        signals[i].s_vec = vectors[i];
        signals[i].s_sr = sr;
#if PD_MAJOR_VERSION == 0 && PD_MINOR_VERSION < 54
        signals[i].s_vecsize = n;
#else
        // Pd 0.54 gave signals channels (s_nchans) and renamed the allocated size s_nalloc.
        signals[i].s_nchans = 1;
        signals[i].s_nalloc = n;
#endif
        sp[i] = &signals[i];
    }
    o->chain.clear();
    chain = &o->chain;
    ((void (*)(void *, t_signal **))dsp)(o->record, sp);
    chain = nullptr;
}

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
            fill(o->vectors[k], o->block, f);
        }
    for (int k = kInputs; k < kSignals; k++)
        if (std::find(o->vectors, o->vectors + kInputs, o->vectors[k]) == o->vectors + kInputs)
            fill(o->vectors[k], o->block, next_fill());

    t_int *w = o->chain.data();
    unsigned long calls = host_allocator_calls;
    t_int *next = ((t_perfroutine)w[0])(w);
    if (host_allocator_calls != calls)
    {
        fprintf(stderr, "test host: the perform routine called the allocator %lu times\n",
            host_allocator_calls - calls);
        abort();
    }
    return next - w;
}

bool unwritten(float sample)
{
    uint32_t word;
    memcpy(&word, &sample, sizeof word);
    return (word & kFamilyMask) == kFillFamily;
}

} // namespace host

using host::Object;

extern "C" {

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
    c->info.main_signal_onset = -1;
    va_list ap;
    va_start(ap, arg1);
    c->info.creation_args = host::arg_list(arg1, ap);
    va_end(ap);
    t_class *result = c.get();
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
