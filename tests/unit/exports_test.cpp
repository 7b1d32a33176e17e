// The module's dynamic symbol table is part of its interface: exactly the setup routine and the
// utility functions (tests/exports.txt) are exported, and Pd's API (source/pd.def) is left for the
// host to provide.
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

// The first word of each line of a list, but for blank lines, lines that open with `comment` and the
// words in `skip`.
std::set<std::string> listed(const char *path, char comment, const std::set<std::string> &skip = {})
{
    std::set<std::string> names;
    FILE *f = fopen(path, "r");
    if (!f)
        return names;
    char line[512];
    while (fgets(line, sizeof line, f))
    {
        char name[400];
        if (sscanf(line, "%399s", name) == 1 && name[0] != comment && !skip.count(name))
            names.insert(name);
    }
    fclose(f);
    return names;
}

TEST(Exports, ExactlyTheSetupAndTheUtilityFunctions)
{
    const std::set<std::string> expected = listed(TRENZEL_EXPORTS_LIST, '#');
    ASSERT_FALSE(expected.empty()) << "cannot read " TRENZEL_EXPORTS_LIST;
    std::set<std::string> exported;
    for (const std::string &name : dynamic_symbols("--defined-only"))
        if (name != "_init" && name != "_fini")
            exported.insert(name);
    EXPECT_EQ(exported, expected);
}

// Every Pd function that pd.def lists, the module's calls into Pd, comes from the host.
TEST(Exports, PdApiIsLeftToTheHost)
{
    const std::set<std::string> pd_api = listed(TRENZEL_PD_DEF, ';', {"LIBRARY", "EXPORTS"});
    ASSERT_FALSE(pd_api.empty()) << "cannot read " TRENZEL_PD_DEF;
    std::set<std::string> undefined = dynamic_symbols("--undefined-only");
    for (const std::string &name : pd_api)
        EXPECT_TRUE(undefined.count(name)) << name;
}

} // namespace
