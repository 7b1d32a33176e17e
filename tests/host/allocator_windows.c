/* The allocator that the module calls in the Windows build: the loader (loader_windows.cpp) points the
   module's imports of malloc, calloc, realloc and free here. Each call is counted, so that the host
   can show that a block allocates nothing, and a test can make realloc fail; then the call goes on to
   the C runtime. The host's and the tests' own calls are neither counted nor failed. */
#include <stdlib.h>

static unsigned long calls;

unsigned long host_allocator_calls(void)
{
    return calls;
}
/* 0: every realloc goes through; k > 0: the k-th call from now returns null. */
int host_realloc_fail_in;

void *host_module_malloc(size_t n)
{
    calls++;
    return malloc(n);
}

void *host_module_calloc(size_t count, size_t size)
{
    calls++;
    return calloc(count, size);
}

void *host_module_realloc(void *p, size_t n)
{
    calls++;
    if (host_realloc_fail_in > 0 && --host_realloc_fail_in == 0)
        return NULL;
    return realloc(p, n);
}

void host_module_free(void *p)
{
    calls++;
    free(p);
}
