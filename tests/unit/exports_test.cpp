// The module's dynamic symbol table is part of its interface: exactly the setup routine and the
// utility functions are exported, and Pd's API is left for the host to provide.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "pd_host.h"

namespace {

std::set<std::string> dynamic_symbols(const char *which)
{
    std::string command = std::string("nm -D ") + which + " '" TRENZEL_MODULE_PATH "'";
    std::set<std::string> names;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return names;
    char line[512];
    while (fgets(line, sizeof line, p))
    {
        // Defined symbols read "address type name", undefined ones "type name": the name is last.
        char words[3][400];
        int n = sscanf(line, "%399s %399s %399s", words[0], words[1], words[2]);
        if (n >= 2)
            names.insert(words[n - 1]);
    }
    pclose(p);
    return names;
}

// The names listed in tests/exports.txt, which skips blank lines and # comments.
std::set<std::string> listed_exports()
{
    std::set<std::string> names;
    FILE *f = fopen(TRENZEL_EXPORTS_LIST, "r");
    if (!f)
        return names;
    char line[512];
    while (fgets(line, sizeof line, f))
    {
        char name[400];
        if (sscanf(line, "%399s", name) == 1 && name[0] != '#')
            names.insert(name);
    }
    fclose(f);
    return names;
}

TEST(Exports, ExactlyTheSetupAndTheUtilityFunctions)
{
    const std::set<std::string> expected = listed_exports();
    ASSERT_FALSE(expected.empty()) << "cannot read " TRENZEL_EXPORTS_LIST;
    std::set<std::string> exported;
    for (const std::string &name : dynamic_symbols("--defined-only"))
        if (name != "_init" && name != "_fini")
            exported.insert(name);
    EXPECT_EQ(exported, expected);
}

TEST(Exports, PdApiIsLeftToTheHost)
{
    std::set<std::string> undefined = dynamic_symbols("--undefined-only");
    for (const char *name : {"class_new", "pd_new", "dsp_add", "post", "gensym", "outlet_new",
             "signalinlet_new", "class_addmethod", "class_domainsignalin"})
        EXPECT_TRUE(undefined.count(name)) << name;
}

} // namespace
