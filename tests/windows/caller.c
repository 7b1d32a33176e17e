/* A C program that calls the module's utility functions as a caller on Windows does: the header
   declares them dllimport, and the program is linked against the module file itself, which Windows
   then loads with it (found through the search path, as any DLL named by an import). */
#include <stdio.h>

#include "utility.inline"

int main(void)
{
    const float limited = Clip(2.0f, 0.0f, 1.0f);
    const int64_t same = StringMatch("trenzel~", "trenzel~");
    if (limited != 1.0f || same != 1)
    {
        fprintf(stderr, "caller: Clip(2, 0, 1) gave %g, StringMatch of equal strings %lld\n", limited,
            (long long)same);
        return 1;
    }
    return 0;
}
