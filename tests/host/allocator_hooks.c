/* Counts the calls to the allocator in the fuzz targets. clang links its sanitizer's allocator into
   the executable, where the stand-in of allocator.c would clash with it, so the calls are counted
   through the sanitizer's hooks instead: one for each allocation (realloc counts twice), per thread. */
#include <sanitizer/allocator_interface.h>
#include <stddef.h>

/* Per thread; initial-exec, so that reading it never allocates. */
static _Thread_local __attribute__((tls_model("initial-exec"))) unsigned long calls;

unsigned long host_allocator_calls(void)
{
    return calls;
}

static void on_malloc(const volatile void *p, size_t n)
{
    (void)p;
    (void)n;
    calls++;
}

static void on_free(const volatile void *p)
{
    (void)p;
    calls++;
}

__attribute__((constructor)) static void install_hooks(void)
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}
