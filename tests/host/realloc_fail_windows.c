/* The realloc that the module calls in the Windows build: the loader (loader_windows.cpp) points the
   module's import of realloc here, so that a test can make the next calls fail; every other call goes
   on to the C runtime's realloc. */
#include <stdlib.h>

/* 0: every call goes through; k > 0: the k-th call from now returns null. */
int host_realloc_fail_in;

void *host_failing_realloc(void *p, size_t n)
{
    if (host_realloc_fail_in > 0 && --host_realloc_fail_in == 0)
        return NULL;
    return realloc(p, n);
}
