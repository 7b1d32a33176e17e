/* Interposes realloc so that a test can make the next calls fail. Built into the test executables,
   whose symbols the dlopened module binds to; every other call goes on to the real realloc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

/* 0: every call goes through; k > 0: the k-th call from now returns null. */
int host_realloc_fail_in;

void *realloc(void *p, size_t n)
{
    static void *(*real_realloc)(void *, size_t);
    if (host_realloc_fail_in > 0 && --host_realloc_fail_in == 0)
        return NULL;
    if (!real_realloc)
        real_realloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    return real_realloc(p, n);
}
