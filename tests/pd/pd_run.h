// Runs patches in the real Pd, headless, and reads back what they recorded.
#pragma once

#include <string>
#include <vector>

namespace pd {

struct Result
{
    int status = -1;     // the exit status of Pd (or of the timeout that stopped it)
    std::string console; // everything Pd printed to stderr
};

// The sample rate of every run unless a test asks for another. Pd is always told its rate (-r): its
// default is 48000 from Pd 0.56 on, 44100 before.
constexpr int kRate = 44100;
// How long a run may take unless a test allows more, in seconds.
constexpr int kTimeout = 120;

// Names the instances of a test that runs at several rates by the rate: r44100, r48000, ...
struct RateName
{
    template <class Info> std::string operator()(const Info &info) const
    {
        return "r" + std::to_string(info.param);
    }
};

// A fresh, empty folder for one test's patches and files; no module lies in it.
std::string temp_dir();

// Runs `pd -nogui -batch ... -r <rate> -path <module dir> <extra> -open patch`, stopped after
// timeout_s seconds; a wrapper (a program with its options, such as valgrind) runs Pd under it. The
// environment can name another Pd, TRENZEL_PD_COMMAND (a program with its options, such as an
// emulator and the Pd it runs, or another root's loader and its Pd), and another module folder,
// TRENZEL_PD_OBJECTS.
Result run(const std::string &patch, const std::string &extra_args = "", int timeout_s = kTimeout,
    const std::string &wrapper = "", int rate = kRate);
// As run(), with search_path in place of the built module's folder.
Result run_from(const std::string &search_path, const std::string &patch,
    const std::string &extra_args = "", int timeout_s = kTimeout, const std::string &wrapper = "",
    int rate = kRate);

// Whether the Pd that runs the patches has multichannel signals (0.54 and later): found out once, from
// a patch with a [snake~].
bool multichannel();

// Lines that show a patch did not load or run as written: failed creations and connections, errors.
std::vector<std::string> problems(const std::string &console);

// Counts the lines equal to line.
int count_lines(const std::string &console, const std::string &line);

// 32-bit float WAV files, mono, as [soundfiler] writes and reads them with -bytes 4.
std::vector<float> read_wav(const std::string &path);
void write_wav(const std::string &path, const std::vector<float> &samples, int sr = kRate);

// Builds a patch file object by object. obj() and msg() return the object's index for connect().
class Patch
{
  public:
    Patch();
    int obj(const std::string &text);
    int msg(const std::string &text);
    void array(const std::string &name, size_t size);
    void connect(int from, int outlet, int to, int inlet);
    // Opens a subpatch; everything up to end_subpatch() goes inside it. Returns its index.
    void subpatch(const std::string &name);
    int end_subpatch();
    void save(const std::string &path) const;

  private:
    struct Canvas
    {
        std::string name, text;
        int objects = 0;
    };
    std::vector<Canvas> stack_;
};

// The usual frame of a recording patch: on load it runs the given messages (in order), turns DSP
// on, and after `ms` milliseconds of logical time writes each recorded array to DIR/NAME.wav and
// quits; Pd runs at `rate`. Arrays and objects are added between begin() and finish().
class Recording
{
  public:
    Recording(const std::string &dir, double ms, int rate = kRate);
    // Removes the folder, unless the test failed or TRENZEL_KEEP_PD_FILES is set.
    ~Recording();
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;
    Patch &patch() { return patch_; }
    // An array holding the samples, loaded from DIR/NAME.wav before DSP starts and played by a
    // [tabplay~] from the first DSP block on; returns the tabplay~ object.
    int play(const std::string &name, const std::vector<float> &samples);
    // An array of `size` samples recorded by a [tabwrite~] that starts with the first DSP block and
    // written to DIR/NAME.wav at the end; returns the tabwrite~ object.
    int record(const std::string &name, size_t size);
    // Runs the patch in Pd; returns the console. Fails the calling test on any problem line unless
    // allowed lists the problems expected.
    std::string run(const std::vector<std::string> &allowed = {});
    // As run(), with Pd started by run_from(search_path, ..., extra_args).
    std::string run_from(const std::string &search_path, const std::string &extra_args,
        const std::vector<std::string> &allowed = {});
    std::vector<float> recorded(const std::string &name) const;

  private:
    std::string dir_;
    int rate_;
    Patch patch_;
};

} // namespace pd
