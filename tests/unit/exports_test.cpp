// The module's dynamic symbol table is part of its interface: exactly the setup routine and the
// utility functions are exported, and Pd's API is left for the host to provide.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "pd_host.h"

#ifndef TRENZEL_MODULE_SYMBOLS
#error "TRENZEL_MODULE_SYMBOLS must name the folder of the module's symbol listings"
#endif

namespace {

// The names in a listing of `nm -D --defined-only` or `nm -D --undefined-only`, which the build makes
// with the target's nm beside the module it lists (a test emulated for another architecture cannot
// run nm itself).
std::set<std::string> dynamic_symbols(const char *listing)
{
    std::string path = std::string(TRENZEL_MODULE_SYMBOLS "/") + listing;
    std::set<std::string> names;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
    {
        ADD_FAILURE() << "no symbol listing " << path;
        return names;
    }
    char line[512];
    while (fgets(line, sizeof line, f))
    {
        // Defined symbols read "address type name", undefined ones "type name": the name is last.
        char words[3][400];
        int n = sscanf(line, "%399s %399s %399s", words[0], words[1], words[2]);
        if (n >= 2)
            names.insert(words[n - 1]);
    }
    fclose(f);
    return names;
}

TEST(Exports, ExactlyTheSetupAndTheUtilityFunctions)
{
    const std::set<std::string> expected = {
        "trenzel_tilde_setup",
        "Clip", "ClipMin", "ClipMax",
        // rounding and repair
        "Absolute", "Round", "FixNan", "FixInf", "FixNanInf",
        // scalar math
        "Power", "Cosine", "ArcCosine", "HyperbolicCosine", "ArcHyperbolicCosine", "Sine", "ArcTangent",
        "ArcTangent2", "SquareRoot", "Modulo", "NormalizedSinc",
        "DegToRad", "DegToTurn", "RadToDeg", "RadToTurn", "TurnToDeg", "TurnToRad", "AToDb", "DbToA",
        "WrapPosNegPi", "Lerp", "Reciprocal", "Hermite",
        // complex arithmetic
        "Complex", "ComplexAdd", "ComplexSubtract", "ComplexMultiply", "ComplexDivide", "ComplexSquareRoot",
        "RealComplexMultiply", "ComplexAbsolute",
        // arrays and spectrum packing
        "RotateArray", "MayerRealFFTUnpack", "MayerRealIFFTPack",

        // sorting
        "BubbleSort", "QuickSort",

        // polynomial and Bessel I0
        "Polynomial", "BesselI0",

        // text and console
        "StringMatch", "Announce",

    };
    std::set<std::string> exported;
    for (const std::string &name : dynamic_symbols("defined.txt"))
        if (name != "_init" && name != "_fini")
            exported.insert(name);
    EXPECT_EQ(exported, expected);
}

TEST(Exports, PdApiIsLeftToTheHost)
{
    std::set<std::string> undefined = dynamic_symbols("undefined.txt");
    for (const char *name : {"class_new", "pd_new", "dsp_add", "post", "gensym", "outlet_new",
             "signalinlet_new", "class_addmethod", "class_domainsignalin"})
        EXPECT_TRUE(undefined.count(name)) << name;
}

} // namespace
