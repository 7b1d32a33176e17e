/*
 * Builds Pd patches as text, runs each in a separate Pd process without window or audio device,
 * and hands back its exit status, its stderr text and the samples it wrote. A Patch collects the
 * lines of a patch file canvas by canvas. A Recording frames one with messages that load, start,
 * end and quit, which its own arrays and patches opened inside it listen to. Samples travel both
 * ways as WAV files in the recording's folder, so the order is: add objects, run, read the
 * recordings, and only then let the Recording go, as that may delete the folder.
 */
#include "pd_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef PD_EXECUTABLE
#error "PD_EXECUTABLE must name the pd program"
#endif

namespace pd {

namespace {

// The Pd that runs the patches and the folder of the module it loads: the build's own, unless
// TRENZEL_PD_COMMAND and TRENZEL_PD_OBJECTS name another, such as another architecture's Pd under
// emulation with that architecture's module (the test host goes on with the build's module).
std::string pd_command()
{
    const char *command = getenv("TRENZEL_PD_COMMAND");
    return command ? command : PD_EXECUTABLE;
}

std::string module_dir()
{
    const char *objects = getenv("TRENZEL_PD_OBJECTS");
    return objects ? objects : std::filesystem::path(TRENZEL_MODULE_PATH).parent_path().string();
}

// Gives an empty string if the file can't be opened, so a missing console or recording reads as
// empty.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lowest byte first, as WAV wants it: 4036 (0xfc4) becomes c4 0f 00 00.
void put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += (char)((v >> (8 * i)) & 0xff);
}

void put16(std::string &out, uint16_t v)
{
    out += (char)(v & 0xff);
    out += (char)(v >> 8);
}

// The caller makes sure that four bytes exist from `at`. The cast to uint8_t keeps a byte of 0x80
// or more from being sign-extended over the bytes already gathered.
uint32_t get32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | (uint8_t)s[at + (size_t)i];
    return v;
}

} // namespace

std::string temp_dir()
{
    // mkdtemp fills in the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/trenzel-pd-XXXXXX";
    if (!mkdtemp(name))
        return "";
    return name;
}

Result run(const std::string &patch, const std::string &extra_args, int timeout_s,
    const std::string &wrapper, int rate)
{
    return run_from(module_dir(), patch, extra_args, timeout_s, wrapper, rate);
}

// `extra_args` and `wrapper` reach the shell unquoted, so that they can hold several words; the
// caller quotes within them.
Result run_from(const std::string &search_path, const std::string &patch,
    const std::string &extra_args, int timeout_s, const std::string &wrapper, int rate)
{
    std::filesystem::path p(patch);
    // The console goes beside the patch: DIR/test.pd gives DIR/test.stderr, which a second run of
    // the same patch overwrites.
    std::string err = (p.parent_path() / (p.stem().string() + ".stderr")).string();
    // The rate always (kRate unless the test asks for another): Pd's default changed in 0.56.
    std::string command = "timeout " + std::to_string(timeout_s) + " " + wrapper + " " + pd_command() +
        " -nogui -batch -noprefs -noaudio -nrt -stderr -r " + std::to_string(rate) + " -path '" +
        search_path + "' " + extra_args + " -open '" + patch + "' </dev/null >/dev/null 2>'" + err + "'";
    Result r;
    int status = std::system(command.c_str());
    // 128 plus the signal is also what a shell reports for a command that a signal killed, so
    // signal 11 gives 139 either way. If the time runs out, `timeout` exits with 124.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.console = read_file(err);
    return r;
}

bool multichannel()
{
    // The probe starts a whole Pd, so its answer is kept for the rest of the process. A Pd without
    // [snake~] still loads the patch and quits normally, which is why the console is searched as
    // well as the status.
    static const bool has = [] {
        std::string dir = temp_dir();
        Patch p;
        p.obj("snake~ in 2");
        int load = p.obj("loadbang");
        int quit = p.msg("\\; pd quit");
        p.connect(load, 0, quit, 0);
        p.save(dir + "/probe.pd");
        Result r = run(dir + "/probe.pd");
        std::filesystem::remove_all(dir);
        return r.status == 0 && r.console.find("couldn't create") == std::string::npos;
    }();
    return has;
}

// The signs are matched as case-sensitive parts of a line; the break lists a line once even if it
// holds several of them.
std::vector<std::string> problems(const std::string &console)
{
    static const char *const signs[] = {"couldn't create", "connection failed", "error", "bad ",
        "can't", "Segmentation", "Aborted"};
    std::vector<std::string> found;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        for (const char *sign : signs)
            if (line.find(sign) != std::string::npos)
            {
                found.push_back(line);
                break;
            }
    return found;
}

int count_lines(const std::string &console, const std::string &wanted)
{
    int n = 0;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);)
        n += line == wanted;
    return n;
}

// Walks the chunks to the first "data" and copies its bytes as floats without looking at the
// format, so the file must hold 32-bit floats; several channels stay interleaved. A missing file
// or one that is not a WAV gives an empty vector.
std::vector<float> read_wav(const std::string &path)
{
    std::string s = read_file(path);
    std::vector<float> samples;
    if (s.size() < 12 || s.compare(0, 4, "RIFF") || s.compare(8, 4, "WAVE"))
        return samples;
    for (size_t at = 12; at + 8 <= s.size();)
    {
        uint32_t size = get32(s, at + 4);
        if (!s.compare(at, 4, "data"))
        {
            // The size in the header may exceed what the file holds, so the smaller of the two
            // counts; a last incomplete sample is dropped.
            samples.resize(std::min<size_t>(size, s.size() - at - 8) / 4);
            memcpy(samples.data(), s.data() + at + 8, samples.size() * 4);
            return samples;
        }
        // Chunks are padded to an even length that their size leaves out: one of 5 bytes at 12
        // puts the next at 12 + 8 + 5 + 1 = 26.
        at += 8 + size + (size & 1);
    }
    return samples;
}

void write_wav(const std::string &path, const std::vector<float> &samples, int sr)
{
    const uint16_t float_format = 3, channels = 1, bits = 32;
    uint32_t bytes = (uint32_t)(samples.size() * 4);
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, so 1000 samples give 4036.
    put32(out, 36 + bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, float_format);
    put16(out, channels);
    put32(out, (uint32_t)sr);
    put32(out, (uint32_t)sr * 4);
    put16(out, 4);
    put16(out, bits);
    out += "data";
    put32(out, bytes);
    out.append((const char *)samples.data(), bytes);
    std::ofstream(path, std::ios::binary) << out;
}

Patch::Patch()
{
    // The bottom entry is the patch's main canvas, the one that save writes.
    stack_.push_back({"", "", 0});
}

// Returns the object's index in the current canvas. Pd numbers a canvas's objects from 0 in file
// order and connections refer to those numbers, so whatever adds an object here must also raise
// the count.
int Patch::obj(const std::string &text)
{
    Canvas &c = stack_.back();
    c.text += "#X obj 10 " + std::to_string(10 + 20 * c.objects) + " " + text + ";\n";
    return c.objects++;
}

int Patch::msg(const std::string &text)
{
    Canvas &c = stack_.back();
    c.text += "#X msg 10 " + std::to_string(10 + 20 * c.objects) + " " + text + ";\n";
    return c.objects++;
}

void Patch::array(const std::string &name, size_t size)
{
    Canvas &c = stack_.back();
    std::string n = std::to_string(size);
    c.text += "#N canvas 0 0 450 300 (subpatch) 0;\n#X array " + name + " " + n +
        " float 0;\n#X coords 0 1 " + n + " -1 200 140 1;\n#X restore 300 " +
        std::to_string(10 + 20 * c.objects) + " graph;\n";
    // The graph around the array takes an index like any object; without this, later connections
    // would be off by one.
    c.objects++;
}

// Both indices belong to the canvas now on top of the stack; a connection can't cross into a
// subpatch.
void Patch::connect(int from, int outlet, int to, int inlet)
{
    stack_.back().text += "#X connect " + std::to_string(from) + " " + std::to_string(outlet) + " " +
        std::to_string(to) + " " + std::to_string(inlet) + ";\n";
}

void Patch::subpatch(const std::string &name)
{
    stack_.push_back({name, "", 0});
}

// Folds the finished canvas into its parent and returns its index there. Each call needs an
// earlier subpatch(), and must come before save, which would leave out a canvas still open.
int Patch::end_subpatch()
{
    // A copy, because pop_back destroys the entry.
    Canvas inner = stack_.back();
    stack_.pop_back();
    Canvas &c = stack_.back();
    c.text += "#N canvas 0 0 450 300 " + inner.name + " 0;\n" + inner.text + "#X restore 200 " +
        std::to_string(10 + 20 * c.objects) + " pd " + inner.name + ";\n";
    return c.objects++;
}

void Patch::save(const std::string &path) const
{
    std::ofstream(path) << "#N canvas 0 0 600 400 12;\n" << stack_.front().text;
}

Recording::Recording(const std::string &dir, double ms, int rate) : dir_(dir), rate_(rate)
{
    int loadbang = patch_.obj("loadbang");
    // [t b b b] fires from right to left: outlet 2 loads files and opens patches, outlet 1 then
    // turns DSP on, and outlet 0 starts the players and recorders and the delay that ends the run.
    int start = patch_.obj("t b b b");
    patch_.connect(loadbang, 0, start, 0);
    int load = patch_.obj("s trz_load");
    patch_.connect(start, 2, load, 0);
    int dsp = patch_.msg("\\; pd dsp 1");
    patch_.connect(start, 1, dsp, 0);
    int go = patch_.obj("s trz_go");
    patch_.connect(start, 0, go, 0);
    int delay = patch_.obj("delay " + std::to_string(ms));
    patch_.connect(start, 0, delay, 0);
    // Right to left again: the arrays are written to disk before Pd is told to quit.
    int end = patch_.obj("t b b");
    patch_.connect(delay, 0, end, 0);
    int finish = patch_.obj("s trz_end");
    patch_.connect(end, 1, finish, 0);
    int quit = patch_.msg("\\; pd quit");
    patch_.connect(end, 0, quit, 0);
}

Recording::~Recording()
{
    // HasFailure asks about the test now running, so a Recording should end within its test for
    // the files of a failed one to be kept.
    if (::testing::Test::HasFailure() || getenv("TRENZEL_KEEP_PD_FILES"))
        fprintf(stderr, "Pd test files kept in %s\n", dir_.c_str());
    else
        std::filesystem::remove_all(dir_);
}

// The file is written at once, but Pd reads it into the array only on trz_load, before DSP starts.
// Returns the [tabplay~], whose outlet 0 the caller connects.
int Recording::play(const std::string &name, const std::vector<float> &samples)
{
    write_wav(dir_ + "/" + name + ".wav", samples, rate_);
    patch_.array(name, samples.size());
    int load = patch_.obj("r trz_load");
    int read = patch_.msg("read " + dir_ + "/" + name + ".wav " + name);
    int filer = patch_.obj("soundfiler");
    patch_.connect(load, 0, read, 0);
    patch_.connect(read, 0, filer, 0);
    int go = patch_.obj("r trz_go");
    int player = patch_.obj("tabplay~ " + name);
    patch_.connect(go, 0, player, 0);
    return player;
}

// Returns the [tabwrite~], to whose inlet 0 the caller connects a signal. It stops when the array
// is full; if the run ends sooner, the rest stays 0.
int Recording::record(const std::string &name, size_t size)
{
    patch_.array(name, size);
    int go = patch_.obj("r trz_go");
    int recorder = patch_.obj("tabwrite~ " + name);
    patch_.connect(go, 0, recorder, 0);
    int end = patch_.obj("r trz_end");
    // Four bytes a sample makes soundfiler write floats, which read_wav relies on.
    int write = patch_.msg("write -bytes 4 " + dir_ + "/" + name + ".wav " + name);
    int filer = patch_.obj("soundfiler");
    patch_.connect(end, 0, write, 0);
    patch_.connect(write, 0, filer, 0);
    return recorder;
}

std::string Recording::run(const std::vector<std::string> &allowed)
{
    return run_from(module_dir(), "", allowed);
}

std::string Recording::run_from(const std::string &search_path, const std::string &extra_args,
    const std::vector<std::string> &allowed)
{
    std::string path = dir_ + "/test.pd";
    patch_.save(path);
    // The pd:: is needed, as the member of the same name hides the free function.
    Result r = pd::run_from(search_path, path, extra_args, kTimeout, "", rate_);
    EXPECT_EQ(r.status, 0) << r.console;
    for (const std::string &line : problems(r.console))
    {
        bool expected = false;
        // A problem line passes if it contains one of the allowed texts, so an empty text would
        // let every line pass.
        for (const std::string &a : allowed)
            expected |= line.find(a) != std::string::npos;
        EXPECT_TRUE(expected) << "Pd said: " << line;
    }
    return r.console;
}

// Has samples only after a run in which the patch wrote NAME.wav; otherwise the result is empty.
std::vector<float> Recording::recorded(const std::string &name) const
{
    return read_wav(dir_ + "/" + name + ".wav");
}

} // namespace pd
