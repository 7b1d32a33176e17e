// Runs sample sequences through a trenzel~ object of the test host, block by block.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "pd_host.h"

struct Signals
{
    std::vector<float> freq, run, start, length;
};

struct Outputs
{
    std::vector<float> phase, loop;
};

inline uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

inline float from_bits(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

// Where the outputs of a preparation lie: each in a vector of its own (kOwn), or in the memory of
// input 0 to 3, as Pd may give them; never both in one input's, where the loop position would hide
// the phase.
struct Sharing
{
    static constexpr int kOwn = -1;
    int phase = kOwn, loop = kOwn;
    int offset = 0; // where in the inputs' memory the outputs begin, in blocks (MultiRunner's only)
};
// Pd's usual in-place case: the outputs in the memory of the frequency and the start inputs.
constexpr Sharing kInPlace = {0, 2};

// An object prepared for one block length and sample rate. The inputs whose bit in `connected` is
// clear have no signal and carry their inlet's float.
class TrenzelRunner
{
  public:
    explicit TrenzelRunner(float sr = 44100, int block = 64, bool in_place = false)
        : object_(host::create())
    {
        prepare(sr, block, in_place ? kInPlace : Sharing{});
    }
    ~TrenzelRunner() { host::destroy(object_); }
    TrenzelRunner(const TrenzelRunner &) = delete;
    TrenzelRunner &operator=(const TrenzelRunner &) = delete;

    void prepare(float sr, int block, bool in_place = false)
    {
        prepare(sr, block, in_place ? kInPlace : Sharing{});
    }

    void prepare(float sr, int block, Sharing sharing, unsigned connected = host::kAllConnected)
    {
        block_ = block;
        connected_ = connected;
        for (auto &v : vectors_)
            v.assign((size_t)block, 0.f);
        for (int i = 0; i < host::kSignals; i++)
            vecs_[i] = vectors_[i].data();
        if (sharing.phase != Sharing::kOwn)
            vecs_[host::kInputs] = vecs_[sharing.phase];
        if (sharing.loop != Sharing::kOwn)
            vecs_[host::kInputs + 1] = vecs_[sharing.loop];
        host::prepare(object_, sr, block, vecs_, connected);
    }

    // Feeds the signals of the connected inputs, whose length must be a whole number of blocks (the
    // others' are left empty); returns what came out.
    Outputs run(const Signals &in)
    {
        const std::vector<float> *inputs[host::kInputs] = {&in.freq, &in.run, &in.start, &in.length};
        size_t n = 0;
        for (int i = 0; i < host::kInputs; i++)
            if (connected_ >> i & 1)
                n = inputs[i]->size();
        return run(inputs, n);
    }

    // n samples with no input connected: every input carries its inlet's float.
    Outputs run_unconnected(size_t n)
    {
        const std::vector<float> *inputs[host::kInputs] = {};
        return run(inputs, n);
    }

    host::Object *object() { return object_; }
    long last_words() const { return last_words_; }

  private:
    Outputs run(const std::vector<float> *const inputs[host::kInputs], size_t n)
    {
        Outputs out;
        for (size_t at = 0; at < n; at += (size_t)block_)
        {
            for (int i = 0; i < host::kInputs; i++)
                if (connected_ >> i & 1)
                    memcpy(vecs_[i], inputs[i]->data() + at, (size_t)block_ * sizeof(float));
            last_words_ = host::run(object_);
            const float *phase = vecs_[host::kInputs], *loop = vecs_[host::kInputs + 1];
            out.phase.insert(out.phase.end(), phase, phase + block_);
            out.loop.insert(out.loop.end(), loop, loop + block_);
        }
        return out;
    }

    host::Object *object_;
    int block_ = 0;
    unsigned connected_ = host::kAllConnected;
    long last_words_ = 0;
    std::vector<float> vectors_[host::kSignals];
    t_sample *vecs_[host::kSignals] = {};
};

// Constant signals of n samples.
inline Signals constant(size_t n, float freq, float run, float start, float length)
{
    return {std::vector<float>(n, freq), std::vector<float>(n, run), std::vector<float>(n, start),
        std::vector<float>(n, length)};
}

// The signals one after the other.
inline Signals concatenated(const std::vector<Signals> &parts)
{
    Signals all;
    for (const Signals &p : parts)
        for (auto [to, from] : {std::pair{&all.freq, &p.freq}, {&all.run, &p.run}, {&all.start, &p.start},
                 {&all.length, &p.length}})
            to->insert(to->end(), from->begin(), from->end());
    return all;
}

// A multichannel signal, one vector of samples per channel, all of one length.
using Channels = std::vector<std::vector<float>>;

// An object prepared for signals of many channels (Pd 0.54 and later), as trenzel~'s outlets make
// them. Every vector has room for twice kMaxChannels blocks, so that an output may lie in any input's
// memory, as Pd's signals of one size class share memory, or even begin inside it.
class MultiRunner
{
  public:
    static constexpr int kMaxChannels = 16;

    MultiRunner() : object_(host::create()) {}
    ~MultiRunner() { host::destroy(object_); }
    MultiRunner(const MultiRunner &) = delete;
    MultiRunner &operator=(const MultiRunner &) = delete;

    // The channels of each input (its bit in `connected` clear: none, the inlet's float).
    void prepare(float sr, int block, const int channels[host::kInputs], Sharing sharing = {},
        unsigned connected = host::kAllConnected)
    {
        block_ = block;
        for (auto &v : vectors_)
            v.assign((size_t)block * 2 * kMaxChannels, 0.f);
        for (int i = 0; i < host::kSignals; i++)
            vecs_[i] = vectors_[i].data();
        size_t offset = (size_t)sharing.offset * (size_t)block;
        if (sharing.phase != Sharing::kOwn)
            vecs_[host::kInputs] = vecs_[sharing.phase] + offset;
        if (sharing.loop != Sharing::kOwn)
            vecs_[host::kInputs + 1] = vecs_[sharing.loop] + offset;
        host::prepare_channels(object_, sr, block, vecs_, channels, connected);
    }

    // The channels that the object made its outlets with.
    int channels() const { return object_->channels[host::kInputs]; }

    // Feeds the connected inputs' channels, whole blocks of them, as many as each was prepared with;
    // returns each outlet's channels.
    std::pair<Channels, Channels> run(const Channels in[host::kInputs], size_t n)
    {
        int out = channels();
        Channels phase((size_t)out), loop((size_t)out);
        for (size_t at = 0; at < n; at += (size_t)block_)
        {
            for (int k = 0; k < host::kInputs; k++)
                if (object_->connected >> k & 1)
                    for (int c = 0; c < object_->channels[k]; c++)
                        memcpy(vecs_[k] + (size_t)c * block_, in[k][(size_t)c].data() + at,
                            (size_t)block_ * sizeof(float));
            last_words_ = host::run(object_);
            for (int c = 0; c < out; c++)
            {
                const float *p = vecs_[host::kInputs] + (size_t)c * block_;
                const float *l = vecs_[host::kInputs + 1] + (size_t)c * block_;
                phase[(size_t)c].insert(phase[(size_t)c].end(), p, p + block_);
                loop[(size_t)c].insert(loop[(size_t)c].end(), l, l + block_);
            }
        }
        return {phase, loop};
    }

    host::Object *object() { return object_; }
    long last_words() const { return last_words_; }

  private:
    host::Object *object_;
    int block_ = 0;
    long last_words_ = 0;
    std::vector<float> vectors_[host::kSignals];
    t_sample *vecs_[host::kSignals] = {};
};
