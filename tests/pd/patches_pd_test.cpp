// The patches a user opens: the help patch, the looper example and the demo, each run in the real Pd
// from the source tree, and the help patch and the looper again from an installed trenzel~ folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "pd_run.h"
#include "trenzel_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = TRENZEL_SOURCE_DIR;
const std::string kHelp = kSource + "/objects/trenzel~-help.pd";
const std::string kLooper = kSource + "/examples/looper.pd";
const std::string kDemo = kSource + "/examples/demo.pd";
const std::string kMultiLooper = kSource + "/examples/multi-looper.pd";
const char *const kBanner = "trenzel~: phasor with loop points - v1.0 - Halvord";

const size_t kHelpGraph = 1024;   // samples in each graph of the help patch
const double kLooperSeconds = 4;  // the looper's output array, sized when it opens
const size_t kDemoSamples = 512;
// The looper's notes: the harmonics 2 to 9 of 110 Hz.
const double kLooperRoot = 110;
const int kLooperLowest = 2, kLooperHighest = 9;

// Opens the patch at `path` from inside the recording frame, before DSP starts, so that its loadbang
// runs as it does when a user opens it.
void open_patch(pd::Patch &p, const std::string &path)
{
    fs::path f(path);
    int load = p.obj("r trz_load");
    int open = p.msg("\\; pd open " + f.filename().string() + " " + f.parent_path().string());
    p.connect(load, 0, open, 0);
}

// At the end of the run, writes an array that an opened patch defines to DIR/NAME.wav.
void write_array(pd::Patch &p, const std::string &dir, const std::string &name)
{
    int end = p.obj("r trz_end");
    int write = p.msg("write -bytes 4 " + dir + "/" + name + ".wav " + name);
    int filer = p.obj("soundfiler");
    p.connect(end, 0, write, 0);
    p.connect(write, 0, filer, 0);
}

// Sends a message to a receive name as DSP starts.
void send_at_start(pd::Patch &p, const std::string &message)
{
    int go = p.obj("r trz_go");
    int send = p.msg("\\; " + message);
    p.connect(go, 0, send, 0);
}

// The module file Pd loaded, from its -verbose lines ("tried PATH and succeeded"), made canonical;
// empty if there is none. Pd 0.53 opens these lines with "verbose(4): ", later Pds do not, and from
// Pd 0.55 on it tries trenzel~.linux-amd64-32.so and trenzel~.linux-amd64-0.so before the names we
// ship; the line that counts is the one of trenzel~.pd_linux in each.
std::string loaded_module(const std::string &console)
{
    const std::string tried = "tried ", file = "trenzel~.pd_linux", succeeded = " and succeeded";
    size_t end = console.find(file + succeeded);
    size_t begin = end == std::string::npos ? end : console.rfind(tried, end);
    if (begin == std::string::npos)
        return "";
    begin += tried.size();
    std::error_code error;
    return fs::canonical(console.substr(begin, end + file.size() - begin), error).string();
}

double in_ms(double seconds)
{
    return seconds * 1000.0;
}

// The help patch's example starts at 100 Hz with a loop from 0.25 to 0.75: both graphs show the
// ramp within that loop and its position moving through 0 ... 1, the one the other rescaled.
void expect_help_graphs(const std::vector<float> &phase, const std::vector<float> &position)
{
    const float start = 0.25f, length = 0.5f;
    ASSERT_EQ(phase.size(), kHelpGraph);
    ASSERT_EQ(position.size(), kHelpGraph);
    for (size_t i = 0; i < kHelpGraph; i++)
    {
        ASSERT_GE(phase[i], start) << "sample " << i;
        ASSERT_LE(phase[i], start + length) << "sample " << i;
        ASSERT_GE(position[i], 0.f) << "sample " << i;
        ASSERT_LE(position[i], 1.f) << "sample " << i;
        // The phase outlet is rounded to float from the double phase the position is computed from.
        ASSERT_NEAR(position[i], (phase[i] - start) / length, 1e-6) << "sample " << i;
    }
    auto [lo, hi] = std::minmax_element(position.begin(), position.end());
    EXPECT_GT(*hi - *lo, 0.9f) << "the loop position hardly moves";
}

TEST(Patches, HelpPatchRunsAndGraphsBothOutlets)
{
    std::string dir = pd::temp_dir();
    pd::Recording rec(dir, in_ms(1));
    pd::Patch &p = rec.patch();
    open_patch(p, kHelp);
    write_array(p, dir, "trenzel-help-phase");
    write_array(p, dir, "trenzel-help-position");
    std::string console = rec.run();
    EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
    expect_help_graphs(rec.recorded("trenzel-help-phase"), rec.recorded("trenzel-help-position"));
}

// In Pd 0.54 and later the help patch's button builds its multichannel example without an error line,
// and the example runs: its third channel (225 Hz), recorded by a [tabwrite~] that the test adds to
// it, starts at 0 as a new object does and then ramps through the loop from 0.25 to 0.75.
TEST(Patches, HelpPatchBuildsItsMultichannelExample)
{
    if (!pd::multichannel())
        GTEST_SKIP() << "this Pd has no multichannel signals (it is older than 0.54)";
    const size_t n = 1024;
    std::string dir = pd::temp_dir();
    pd::Recording rec(dir, in_ms(0.1));
    pd::Patch &p = rec.patch();
    p.array("trz-mc-check", n);
    open_patch(p, kHelp);
    // The example's objects 0 to 18; its [snake~ out 3] is object 8.
    const std::string example = " \\; pd-trenzel-mc-example ";
    send_at_start(p, "trenzel-help-mc-build bang" + example + "obj 400 250 tabwrite~ trz-mc-check" +
        example + "obj 400 220 r trz-mc-record" + example + "connect 8 2 18 0" + example +
        "connect 19 0 18 0 \\; trz-mc-record bang");
    write_array(p, dir, "trz-mc-check");
    std::string console = rec.run();
    EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
    std::vector<float> phase = rec.recorded("trz-mc-check");
    ASSERT_EQ(phase.size(), n);
    EXPECT_EQ(bits(phase[0]), 0u);
    for (size_t i = 1; i < n; i++)
    {
        ASSERT_GE(phase[i], 0.25f) << i;
        ASSERT_LE(phase[i], 0.75f) << i;
    }
    EXPECT_NE(phase[1], phase[2]);
}

// The pitch of a stretch of sound in Hz, between min_hz and max_hz: the shortest lag at which its
// normalised autocorrelation peaks within 10 % of its highest, refined by a parabola through that
// peak; 0 for a silent stretch.
double pitch(const float *x, size_t n, double rate, double min_hz, double max_hz)
{
    const size_t shortest = (size_t)(rate / max_hz), longest = (size_t)(rate / min_hz) + 1;
    std::vector<double> r(longest + 2, 0.0);
    for (size_t lag = shortest - 1; lag <= longest + 1; lag++)
    {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i + lag < n; i++)
        {
            xy += (double)x[i] * x[i + lag];
            xx += (double)x[i] * x[i];
            yy += (double)x[i + lag] * x[i + lag];
        }
        r[lag] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    }
    double best = *std::max_element(r.begin() + (long)shortest, r.begin() + (long)longest + 1);
    if (best <= 0)
        return 0;
    for (size_t lag = shortest; lag <= longest; lag++)
        if (r[lag] >= 0.9 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1])
        {
            double bend = r[lag - 1] - 2 * r[lag] + r[lag + 1];
            double offset = bend < 0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / bend : 0;
            return rate / ((double)lag + offset);
        }
    return 0;
}

// Whether a pitch is within 1 % of one of the looper's notes.
bool looper_note(double hz)
{
    double harmonic = std::round(hz / kLooperRoot);
    return harmonic >= kLooperLowest && harmonic <= kLooperHighest &&
           std::fabs(hz - harmonic * kLooperRoot) < 0.01 * harmonic * kLooperRoot;
}

// Opens a looper patch at `rate`, records its output for its four seconds (NAME-record, NAME-out),
// checks the banner, and returns what it recorded.
std::vector<float> play_looper(const std::string &patch, const std::string &name, int rate)
{
    std::string dir = pd::temp_dir();
    pd::Recording rec(dir, in_ms(kLooperSeconds + 0.2), rate);
    pd::Patch &p = rec.patch();
    open_patch(p, patch);
    send_at_start(p, name + "-record bang");
    write_array(p, dir, name + "-out");
    std::string console = rec.run();
    EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
    return rec.recorded(name + "-out");
}

// A recorded output at `rate` that peaks above `least` and stays within -1 ... 1, with sound in every
// tenth of a second.
void expect_sound_within_unit_range(const std::vector<float> &out, int rate, float least)
{
    float peak = 0;
    for (float x : out)
        peak = std::max(peak, std::fabs(x));
    EXPECT_LE(peak, 1.f);
    EXPECT_GT(peak, least);
    const size_t window = (size_t)rate / 10;
    for (size_t at = 0; at + window <= out.size(); at += window)
    {
        double energy = 0;
        for (size_t i = at; i < at + window; i++)
            energy += (double)out[i] * out[i];
        EXPECT_GT(std::sqrt(energy / (double)window), 0.01) << "silent from " << (double)at / rate << " s";
    }
}

class Looper : public ::testing::TestWithParam<int>
{
};

// The looper plays for four seconds at each rate while its loop moves; its recorded output is sound
// all along (no silent stretch, so neither a stalled phase nor non-finite values, which Pd records
// as 0), stays within -1 ... 1 and is in tune: each loop lies within one note, so nearly every
// twentieth of a second has the pitch of one of the notes (a looper that took 44100 Hz for granted
// would play 1.5 semitones sharp at 48 kHz, and no note at all).
TEST_P(Looper, PlaysInTuneWithinUnitRange)
{
    const int rate = GetParam();
    std::vector<float> out = play_looper(kLooper, "looper", rate);
    ASSERT_EQ(out.size(), (size_t)(kLooperSeconds * rate));
    expect_sound_within_unit_range(out, rate, 0.1f);

    const size_t stretch = (size_t)rate / 20;
    const double lowest = kLooperLowest * kLooperRoot, highest = kLooperHighest * kLooperRoot;
    int stretches = 0, in_tune = 0;
    std::string heard;
    for (size_t at = 0; at + stretch <= out.size(); at += stretch)
    {
        double hz = pitch(out.data() + at, stretch, rate, 0.8 * lowest, 1.2 * highest);
        stretches++;
        in_tune += looper_note(hz);
        heard += " " + std::to_string((int)std::lround(hz));
    }
    // A stretch across a move of the loop to another note, or across a wrap, may be heard amiss.
    EXPECT_GE(in_tune, stretches * 8 / 10) << "pitches heard (Hz):" << heard;
}

INSTANTIATE_TEST_SUITE_P(Patches, Looper, ::testing::Values(44100, 48000, 96000), pd::RateName());

// The multi-looper (Pd 0.54 and later) plays its eight loops for four seconds: sound all along,
// within -1 ... 1, and not a line of error.
TEST(MultiLooper, SoundsWithinUnitRange)
{
    if (!pd::multichannel())
        GTEST_SKIP() << "this Pd has no multichannel signals (it is older than 0.54)";
    std::vector<float> out = play_looper(kMultiLooper, "multi-looper", pd::kRate);
    ASSERT_EQ(out.size(), (size_t)(kLooperSeconds * pd::kRate));
    expect_sound_within_unit_range(out, pd::kRate, 0.05f);
}

class Demo : public ::testing::TestWithParam<int>
{
};

// The demo prints the first samples and writes both outlets; they are what the object gives for the
// demo's inputs in the test host, bit for bit: 441 Hz at 44100, run 1, the loop 0.25 + 0.5 moving to
// 0.5 + 0.25 at sample 256. Its frequency is a hundredth of the sample rate (480 Hz at 48000), which
// gives the same steps, and so the same outlets and printed numbers, at any rate.
TEST_P(Demo, WritesWhatTheObjectGives)
{
    std::string dir = pd::temp_dir();
    // A copy runs in the test's folder, where Pd's console is kept beside it.
    fs::copy_file(kDemo, dir + "/demo.pd");
    pd::Result r = pd::run(dir + "/demo.pd", "-send 'demo-out symbol " + dir + "'", pd::kTimeout, "",
        GetParam());
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(pd::problems(r.console).empty()) << r.console;
    EXPECT_EQ(pd::count_lines(r.console, kBanner), 1) << r.console;
    EXPECT_EQ(pd::count_lines(r.console,
                  "phase: 0 0.51 0.52 0.53 0.54 0.55 0.56 0.57 0.58 0.59 0.6 0.61 0.62 0.63 0.64 0.65"),
        1)
        << r.console;

    const size_t moved = 256;
    Signals in = constant(kDemoSamples, 441, 1, 0.25f, 0.5f);
    std::fill(in.start.begin() + moved, in.start.end(), 0.5f);
    std::fill(in.length.begin() + moved, in.length.end(), 0.25f);
    TrenzelRunner t(pd::kRate, 64);
    Outputs want = t.run(in);

    std::vector<float> frames = pd::read_wav(dir + "/demo.wav"); // phase and position, interleaved
    ASSERT_EQ(frames.size(), 2 * kDemoSamples);
    for (size_t i = 0; i < kDemoSamples; i++)
    {
        ASSERT_EQ(bits(frames[2 * i]), bits(want.phase[i])) << "phase, sample " << i;
        ASSERT_EQ(bits(frames[2 * i + 1]), bits(want.loop[i])) << "position, sample " << i;
    }
    EXPECT_TRUE(fs::exists(dir + "/demo.txt"));
    if (!::testing::Test::HasFailure())
        fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Patches, Demo, ::testing::Values(44100, 48000), pd::RateName());

// `cmake --install` into a fresh prefix gives the trenzel~ folder. Pd, started without the build's
// module folder and without its standard search paths, opens the installed help patch, which finds
// the module beside it, and in another run the installed looper, which finds it through its
// [declare]; both run without a problem.
TEST(Install, InstalledPatchesFindTheInstalledModule)
{
    std::string prefix = pd::temp_dir();
    std::string install = TRENZEL_CMAKE " --install '" TRENZEL_BUILD_DIR "' --prefix '" + prefix + "' >'" +
                          prefix + "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << "see " << prefix << "/install.log";
    std::string folder = prefix + "/trenzel~";
    for (const char *file :
        {"trenzel~.pd_linux", "trenzel~-help.pd", "examples/looper.pd", "examples/multi-looper.pd",
            "README.md", "LICENSE"})
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
    const std::string module = fs::canonical(folder + "/trenzel~.pd_linux").string();
    std::string nowhere = pd::temp_dir(); // the only search path: an empty folder

    {
        std::string dir = pd::temp_dir();
        pd::Recording rec(dir, in_ms(1));
        pd::Patch &p = rec.patch();
        open_patch(p, folder + "/trenzel~-help.pd");
        write_array(p, dir, "trenzel-help-phase");
        write_array(p, dir, "trenzel-help-position");
        std::string console = rec.run_from(nowhere, "-nostdpath -verbose");
        EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
        EXPECT_EQ(loaded_module(console), module) << console;
        expect_help_graphs(rec.recorded("trenzel-help-phase"), rec.recorded("trenzel-help-position"));
    }
    {
        std::string dir = pd::temp_dir();
        pd::Recording rec(dir, in_ms(0.5));
        pd::Patch &p = rec.patch();
        open_patch(p, folder + "/examples/looper.pd");
        send_at_start(p, "looper-record bang");
        write_array(p, dir, "looper-out");
        std::string console = rec.run_from(nowhere, "-nostdpath -verbose");
        EXPECT_EQ(pd::count_lines(console, kBanner), 1) << console;
        EXPECT_EQ(loaded_module(console), module) << console;
        std::vector<float> out = rec.recorded("looper-out");
        ASSERT_EQ(out.size(), (size_t)(kLooperSeconds * pd::kRate));
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1f) << "the installed looper is silent";
    }
    if (!::testing::Test::HasFailure())
    {
        fs::remove_all(prefix);
        fs::remove_all(nowhere);
    }
}

} // namespace
