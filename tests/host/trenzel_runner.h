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

// An object prepared for one block length and sample rate. With in_place set, the outputs are given
// the memory of the frequency and start inputs, as Pd may do.
class TrenzelRunner
{
  public:
    explicit TrenzelRunner(float sr = 44100, int block = 64, bool in_place = false)
        : object_(host::create())
    {
        prepare(sr, block, in_place);
    }
    ~TrenzelRunner() { host::destroy(object_); }
    TrenzelRunner(const TrenzelRunner &) = delete;
    TrenzelRunner &operator=(const TrenzelRunner &) = delete;

    void prepare(float sr, int block, bool in_place = false)
    {
        block_ = block;
        in_place_ = in_place;
        for (auto &v : vectors_)
            v.assign((size_t)block, 0.f);
        t_sample *vecs[6];
        for (int i = 0; i < 6; i++)
            vecs[i] = vectors_[i].data();
        if (in_place)
        {
            vecs[4] = vecs[0];
            vecs[5] = vecs[2];
        }
        host::prepare(object_, sr, block, vecs);
    }

    // Feeds the signals, whose length must be a whole number of blocks; returns what came out.
    Outputs run(const Signals &in)
    {
        Outputs out;
        const std::vector<float> *inputs[4] = {&in.freq, &in.run, &in.start, &in.length};
        size_t n = in.freq.size();
        for (size_t at = 0; at < n; at += (size_t)block_)
        {
            for (int i = 0; i < 4; i++)
                memcpy(vectors_[i].data(), inputs[i]->data() + at, (size_t)block_ * sizeof(float));
            last_words_ = host::run(object_);
            const float *phase = in_place_ ? vectors_[0].data() : vectors_[4].data();
            const float *loop = in_place_ ? vectors_[2].data() : vectors_[5].data();
            out.phase.insert(out.phase.end(), phase, phase + block_);
            out.loop.insert(out.loop.end(), loop, loop + block_);
        }
        return out;
    }

    host::Object *object() { return object_; }
    long last_words() const { return last_words_; }

  private:
    host::Object *object_;
    int block_ = 0;
    bool in_place_ = false;
    long last_words_ = 0;
    std::vector<float> vectors_[6];
};

// Constant signals of n samples.
inline Signals constant(size_t n, float freq, float run, float start, float length)
{
    return {std::vector<float>(n, freq), std::vector<float>(n, run), std::vector<float>(n, start),
        std::vector<float>(n, length)};
}
