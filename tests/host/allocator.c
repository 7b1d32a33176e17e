/* Stands in for the allocator in the test executables, whose symbols the dlopened module binds to:
   counts every call to malloc, calloc, realloc and free, so that the host can show that a block
   allocates nothing, and lets a test make realloc fail. Each call goes on to the next definition, the
   C library's or a sanitizer's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* Per thread; initial-exec, so that reading it never allocates. */
static _Thread_local __attribute__((tls_model("initial-exec"))) unsigned long calls;
/* 0: every realloc goes through; k > 0: the k-th call from now returns null. */
int host_realloc_fail_in;

static void *(*next_malloc)(size_t);
static void *(*next_calloc)(size_t, size_t);
static void *(*next_realloc)(void *, size_t);
static void (*next_free)(void *);

/* What dlsym allocates while it looks the next definitions up comes from here, zeroed, and is never
   given back. */
static _Alignas(max_align_t) char early[4096];
static size_t early_used;
static int looking_up;

static void *early_alloc(size_t n)
{
    size_t rounded = (n + sizeof(max_align_t) - 1) / sizeof(max_align_t) * sizeof(max_align_t);
    if (rounded > sizeof early - early_used)
        abort();
    void *p = early + early_used;
    early_used += rounded;
    return p;
}

static int is_early(const void *p)
{
    return (const char *)p >= early && (const char *)p < early + sizeof early;
}

static void note_call(void)
{
    calls++;
}

unsigned long host_allocator_calls(void)
{
    return calls;
}

static void look_up(void)
{
    if (next_free || looking_up)
        return;
    looking_up = 1;
    next_malloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    next_calloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    next_realloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    next_free = (void (*)(void *))dlsym(RTLD_NEXT, "free"); /* last: set means all are */
    looking_up = 0;
}

void *malloc(size_t n)
{
    note_call();
    look_up();
    return looking_up ? early_alloc(n) : next_malloc(n);
}

void *calloc(size_t count, size_t size)
{
    note_call();
    look_up();
    if (looking_up)
        return size && count > (size_t)-1 / size ? NULL : early_alloc(count * size);
    return next_calloc(count, size);
}

void *realloc(void *p, size_t n)
{
    note_call();
    if (host_realloc_fail_in > 0 && --host_realloc_fail_in == 0)
        return NULL;
    look_up();
    if (looking_up || is_early(p))
    {
        void *q = looking_up ? early_alloc(n) : next_malloc(n);
        if (q && p)
        {
            size_t left = (size_t)(early + sizeof early - (char *)p);
            memcpy(q, p, n < left ? n : left);
        }
        return q;
    }
    return next_realloc(p, n);
}

void free(void *p)
{
    note_call();
    if (!p || is_early(p) || looking_up)
        return;
    look_up();
    next_free(p);
}
