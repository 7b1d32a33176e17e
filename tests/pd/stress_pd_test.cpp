// A stress run of the module in the real Pd under valgrind's memcheck. Messages to a canvas create
// hundreds of trenzel~ objects, connect them and delete them again; DSP is switched off and on; the
// block length changes with [block~], created anew each round inside the canvas and in a subpatch
// made by message, and switched with "set"; and NaN, infinite, huge and subnormal values reach every
// inlet, as floats and as signals. Pd must finish the patch and exit normally, and memcheck must find
// no invalid access anywhere and no error at all (a use of an uninitialised value, a definitely lost
// block, ...) whose stack passes through the module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pd_run.h"

#ifndef VALGRIND_EXECUTABLE
#error "VALGRIND_EXECUTABLE must name the valgrind program"
#endif

namespace {

const char kModuleFile[] = "trenzel~.pd_linux";
constexpr int kRounds = 18;
constexpr double kRoundMs = 40;
constexpr double kStepMs = 2;
constexpr int kInnerObjects = 5;
constexpr int kTimeoutSeconds = 600;
constexpr size_t kFailuresShown = 5; // of memcheck's errors, the first few in full
const int kObjectsPerRound[] = {40, 24, 56, 32};

// How the work canvas computes in a round: its [block~] (length, overlap, resampling), the block
// length of the subpatch inside it, and the length that a "set" switches the canvas to mid-round.
struct Blocking
{
    int size, overlap;
    const char *resample;
    int inner, switched;
};
const Blocking kBlockings[] = {
    {64, 1, "1", 8, 1024},
    {1, 1, "1", 64, 2},
    {4096, 4, "1", 1, 16},
    {8, 2, "2", 256, 64},
    {256, 1, "0.5", 4, 1},
    {2, 1, "1", 2048, 128},
};

// The values sent to frequency, run, start and length, one step after the other in every round;
// "inf", "-inf" and "nan" are made in the patch, since a Pd message cannot hold them.
const char *const kSteps[][4] = {
    {"11025", "1", "0", "0.5"},
    {"nan", "1", "0", "0.5"}, // a NaN phase: both outlets NaN
    {"11025", "0", "0", "0.5"}, // held: the phase is a number again
    {"11025", "1", "nan", "0.5"}, // a NaN start: the loop position is NaN
    {"inf", "1", "0.25", "0.5"},
    {"-inf", "nan", "0.25", "0.5"},
    {"11025", "1", "0.25", "nan"},
    {"inf", "inf", "inf", "inf"},
    {"-inf", "-inf", "-inf", "-inf"},
    {"nan", "nan", "nan", "nan"},
    {"3e+38", "1", "0", "1e-30"},
    {"1e-45", "1", "1e-45", "1e-45"},
    {"-3e+38", "1", "0.5", "0.5"},
    {"440", "0", "0", "0"},
};
const char *const kInlets[] = {"stress-f", "stress-r", "stress-s", "stress-l"};

std::string str(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

class StressPatch
{
  public:
    StressPatch()
    {
        p_.subpatch("work");
        p_.end_subpatch();
        load_ = p_.obj("loadbang");
        int dsp = p_.msg("\\; pd dsp 1");
        p_.connect(load_, 0, dsp, 0);
        // The values that messages cannot hold, made by arithmetic in 32-bit floats and printed.
        int huge = p_.obj("f 1e+30"), inf = p_.obj("* 1e+30");
        int neg = p_.obj("f -1e+30"), ninf = p_.obj("* 1e+30");
        int split = p_.obj("t f f"), nan = p_.obj("-");
        int print = p_.obj("print stress-value");
        p_.connect(load_, 0, huge, 0);
        p_.connect(huge, 0, inf, 0);
        p_.connect(load_, 0, neg, 0);
        p_.connect(neg, 0, ninf, 0);
        p_.connect(inf, 0, split, 0);
        p_.connect(split, 1, nan, 1);
        p_.connect(split, 0, nan, 0);
        for (auto [from, name] : {std::pair{inf, "inf"}, {ninf, "-inf"}, {nan, "nan"}})
        {
            p_.connect(from, 0, p_.obj(std::string("v stress-") + name), 0);
            p_.connect(from, 0, print, 0);
        }
        for (const char *inlet : kInlets)
            senders_.push_back(p_.obj(std::string("s ") + inlet));

        for (int r = 0; r < kRounds; r++)
            round(r);
        // At the end: delete everything, say so, quit.
        int end = p_.obj("t b b b");
        p_.connect(at(1 + kRounds * kRoundMs), 0, end, 0);
        int clear = p_.msg("\\; pd-work clear \\; pd dsp 0");
        int done = p_.msg("done");
        p_.connect(done, 0, p_.obj("print stress"), 0);
        int quit = p_.msg("\\; pd quit");
        p_.connect(end, 2, clear, 0);
        p_.connect(end, 1, done, 0);
        p_.connect(end, 0, quit, 0);
    }

    void save(const std::string &path) const { p_.save(path); }

  private:
    // A delay from the load that fires at the given logical time; returns it.
    int at(double ms)
    {
        int d = p_.obj("delay " + str(ms));
        p_.connect(load_, 0, d, 0);
        return d;
    }

    // An object whose outlet gives the value when banged.
    int value(const std::string &v)
    {
        if (v == "inf" || v == "-inf" || v == "nan")
            return p_.obj("v stress-" + v);
        return p_.obj("f " + v);
    }

    void round(int r)
    {
        const Blocking &b = kBlockings[r % std::size(kBlockings)];
        int objects = kObjectsPerRound[r % std::size(kObjectsPerRound)];
        double base = 1 + r * kRoundMs;
        // Three ways of going through a round, each blocking taking each of them in turn: build with
        // DSP off; build while it runs, so that each new object and connection rebuilds the DSP
        // chain, and switch DSP off and on mid-round; the same, switching the block length mid-round.
        int mode = (r + r / (int)std::size(kBlockings)) % 3;
        bool quiet = mode == 0;
        int build = p_.msg(build_message(b, objects, quiet));
        p_.connect(at(base), 0, build, 0);

        for (size_t s = 0; s < std::size(kSteps); s++)
        {
            int step = p_.obj("t b b b b b");
            p_.connect(at(base + 1 + (double)s * kStepMs), 0, step, 0);
            // Right to left: print what the last step gave, then send this step's values.
            int snap = p_.msg("\\; stress-snap bang");
            p_.connect(step, 4, snap, 0);
            for (int i = 0; i < 4; i++)
            {
                int v = value(kSteps[s][i]);
                p_.connect(step, 3 - i, v, 0);
                p_.connect(v, 0, senders_[(size_t)i], 0);
            }
        }
        double middle = base + 1 + (double)std::size(kSteps) / 2 * kStepMs + 1;
        std::string rebuild = "\\; pd dsp 0 \\; pd dsp 1";
        if (mode == 2)
            rebuild = "\\; stress-set set " + std::to_string(b.switched) + " 1 1 " + rebuild;
        if (!quiet)
            p_.connect(at(middle), 0, p_.msg(rebuild), 0);
    }

    // Clears the work canvas and fills it anew: its [block~], receivers of the four values as
    // floats and through [sig~] as signals, a monitor that prints the first object's outlets, a
    // subpatch with its own [block~], and the trenzel~ objects. Even ones take the floats, odd ones
    // the signals, each odd one also the outlets of the one before it on its start and length.
    static std::string build_message(const Blocking &b, int objects, bool quiet)
    {
        std::string m;
        auto work = [&m](const std::string &command) { m += " \\; pd-work " + command; };
        auto inner = [&m](const std::string &command) { m += " \\; pd-inner " + command; };
        if (quiet)
            m += " \\; pd dsp 0";
        work("clear");
        work("obj 10 10 block~ " + std::to_string(b.size) + " " + std::to_string(b.overlap) + " " +
            b.resample);                               // 0
        work("obj 10 30 r stress-set");                // 1
        work("connect 1 0 0 0");
        for (int i = 0; i < 4; i++)                    // 2 to 5; 6 to 9
            work("obj " + std::to_string(10 + 60 * i) + " 50 r " + kInlets[i]);
        for (int i = 0; i < 4; i++)
        {
            work("obj " + std::to_string(10 + 60 * i) + " 70 sig~");
            work("connect " + std::to_string(2 + i) + " 0 " + std::to_string(6 + i) + " 0");
        }
        work("obj 10 90 snapshot~");                   // 10
        work("obj 80 90 snapshot~");                   // 11
        work("obj 10 110 r stress-snap");              // 12
        work("connect 12 0 10 0");
        work("connect 12 0 11 0");
        work("obj 10 130 print stress-phase");         // 13
        work("obj 80 130 print stress-loop");          // 14
        work("connect 10 0 13 0");
        work("connect 11 0 14 0");
        work("obj 10 150 pd inner");                   // 15
        inner("obj 10 10 block~ " + std::to_string(b.inner));
        for (int i = 0; i < 4; i++)
            inner("obj " + std::to_string(10 + 60 * i) + " 30 r " + kInlets[i]);
        for (int k = 0; k < kInnerObjects; k++)
        {
            inner("obj " + std::to_string(10 + 60 * k) + " 60 trenzel~");
            for (int i = 0; i < 4; i++)
                inner("connect " + std::to_string(1 + i) + " 0 " + std::to_string(5 + k) + " " +
                    std::to_string(i));
            if (k > 0)
                inner("connect " + std::to_string(4 + k) + " 0 " + std::to_string(5 + k) + " 2");
        }
        const int first = 16;
        for (int k = 0; k < objects; k++)
        {
            std::string t = std::to_string(first + k);
            work("obj " + std::to_string(10 + 10 * k) + " 200 trenzel~");
            int source = k % 2 ? 6 : 2;
            for (int i = 0; i < 4; i++)
                work("connect " + std::to_string(source + i) + " 0 " + t + " " + std::to_string(i));
            if (k % 2)
            {
                std::string before = std::to_string(first + k - 1);
                work("connect " + before + " 0 " + t + " 2");
                work("connect " + before + " 1 " + t + " 3");
            }
        }
        work("connect " + std::to_string(first) + " 0 10 0");
        work("connect " + std::to_string(first) + " 1 11 0");
        if (quiet)
            m += " \\; pd dsp 1";
        return m;
    }

    pd::Patch p_;
    int load_;
    std::vector<int> senders_;
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string field(const std::string &block, const std::string &tag)
{
    size_t from = block.find("<" + tag + ">");
    if (from == std::string::npos)
        return "";
    from += tag.size() + 2;
    return block.substr(from, block.find("</" + tag + ">", from) - from);
}

// The errors of memcheck's XML report that fail the run: an invalid access anywhere, and any error
// with a stack that passes through the module.
std::vector<std::string> memcheck_failures(const std::string &xml)
{
    std::vector<std::string> failures;
    for (size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1))
    {
        std::string block = xml.substr(at, xml.find("</error>", at) - at);
        std::string kind = field(block, "kind");
        if (kind.rfind("Invalid", 0) == 0 || block.find(kModuleFile) != std::string::npos)
            failures.push_back(block);
    }
    return failures;
}

// Whether Pd printed the line; a NaN may print as "nan" or "-nan".
bool printed(const std::string &console, const std::string &line)
{
    std::string negative_nan = line;
    size_t nan = line.rfind(" nan");
    if (nan != std::string::npos)
        negative_nan.replace(nan, 4, " -nan");
    std::istringstream in(console);
    for (std::string l; std::getline(in, l);)
        if (l == line || l == negative_nan)
            return true;
    return false;
}

TEST(Stress, DynamicPatchingUnderMemcheck)
{
    ASSERT_EQ(access(VALGRIND_EXECUTABLE, X_OK), 0) << "valgrind is needed: " VALGRIND_EXECUTABLE;
    std::string dir = pd::temp_dir();
    std::string patch = dir + "/stress.pd", xml = dir + "/memcheck.xml";
    StressPatch().save(patch);
    std::string memcheck = std::string(VALGRIND_EXECUTABLE) +
        " --tool=memcheck --track-origins=yes --leak-check=full --show-leak-kinds=definite"
        " --errors-for-leak-kinds=definite --num-callers=40 --xml=yes --xml-file=" + xml +
        " --log-file=" + dir + "/memcheck.log";
    pd::Result r = pd::run(patch, "", kTimeoutSeconds, memcheck);

    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(pd::count_lines(r.console, "stress: done"), 1) << "the patch did not finish";
    EXPECT_TRUE(pd::problems(r.console).empty()) << r.console;
    // The values really are NaN and infinite, and NaN sent as a float reaches the object: the
    // monitor prints a NaN phase and a NaN loop position.
    for (const char *line : {"stress-value: inf", "stress-value: -inf", "stress-value: nan",
             "stress-phase: nan", "stress-loop: nan"})
        EXPECT_TRUE(printed(r.console, line)) << line << " missing:\n" << r.console;

    std::string report = read_file(xml);
    EXPECT_NE(report.find("<state>FINISHED</state>"), std::string::npos) << "memcheck did not finish";
    std::vector<std::string> failures = memcheck_failures(report);
    EXPECT_TRUE(failures.empty()) << failures.size() << " errors from memcheck, in " << xml;
    for (size_t i = 0; i < std::min(failures.size(), kFailuresShown); i++)
        ADD_FAILURE() << "memcheck: " << field(failures[i], "kind") << "\n" << failures[i];

    if (::testing::Test::HasFailure() || getenv("TRENZEL_KEEP_PD_FILES"))
        fprintf(stderr, "stress run files kept in %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir);
}

} // namespace
