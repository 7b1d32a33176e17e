// Runs a function on a small stack of its own, to show that it needs no more. On POSIX systems the
// stack is switched to in the same thread (ucontext), with a page below it that may not be touched,
// so that going past its end crashes at once; that runs under qemu-user too, which on this machine
// cannot start threads. On Windows a thread with a stack of that size runs it.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <pthread.h>
#else
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

namespace small_stack {

struct Job
{
    void (*run)(void *);
    void *arg;
};

#ifdef _WIN32
inline void *thread_main(void *job)
{
    static_cast<Job *>(job)->run(static_cast<Job *>(job)->arg);
    return nullptr;
}
#else
inline Job current;
inline ucontext_t caller, callee;

inline void context_main()
{
    current.run(current.arg);
}
#endif

// Calls function(arg) on a stack of `bytes`; false if that stack cannot be had.
inline bool run(void (*function)(void *), void *arg, size_t bytes)
{
#ifdef _WIN32
    Job job{function, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    bool made = pthread_attr_setstacksize(&attr, bytes) == 0;
    pthread_t thread;
    made = made && pthread_create(&thread, &attr, thread_main, &job) == 0;
    if (made)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return made;
#else
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void *memory =
        mmap(nullptr, page + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    char *bottom = static_cast<char *>(memory);
    bool made = mprotect(bottom, page, PROT_NONE) == 0 && getcontext(&callee) == 0; // stacks grow down
    if (made)
    {
        current = {function, arg};
        callee.uc_stack.ss_sp = bottom + page;
        callee.uc_stack.ss_size = bytes;
        callee.uc_link = &caller;
        makecontext(&callee, context_main, 0);
        made = swapcontext(&caller, &callee) == 0;
    }
    munmap(memory, page + bytes);
    return made;
#endif
}

} // namespace small_stack
