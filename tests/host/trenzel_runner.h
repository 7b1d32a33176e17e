// Runs sample sequences through a trenzel~ object of the test host, block by block.
#pragma once

#include <cstdint>
#include <cstring>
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
