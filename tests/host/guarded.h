// Float buffers for the array functions, given and read back as bit patterns.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Elements as floats, with every bit of each word kept.
inline std::vector<float> floats(const std::vector<uint32_t> &words)
{
    std::vector<float> v(words.size());
    if (!v.empty()) // an empty vector's data() may be null, which memcpy must not be given
        memcpy(v.data(), words.data(), words.size() * sizeof(float));
    return v;
}

inline std::vector<uint32_t> words(const float *elements, size_t n)
{
    std::vector<uint32_t> w(n);
    if (n)
        memcpy(w.data(), elements, n * sizeof(float));
    return w;
}

// A buffer between two zones of guard words, to show that a function writes nothing outside the
// elements that it is given.
class Guarded
{
  public:
    static constexpr size_t kGuardWords = 8;
    static constexpr uint32_t kDefaultGuard = 0xffbad0adu; // a negative NaN with a payload

    explicit Guarded(const std::vector<uint32_t> &elements, uint32_t guard = kDefaultGuard)
        : guard_(guard), size_(elements.size()), storage_(elements.size() + 2 * kGuardWords)
    {
        std::vector<uint32_t> all(kGuardWords, guard);
        all.insert(all.end(), elements.begin(), elements.end());
        all.insert(all.end(), kGuardWords, guard);
        memcpy(storage_.data(), all.data(), all.size() * sizeof(float));
    }

    float *data() { return storage_.data() + kGuardWords; }
    std::vector<uint32_t> elements() const { return words(storage_.data() + kGuardWords, size_); }
    bool guards_intact() const
    {
        std::vector<uint32_t> all = words(storage_.data(), storage_.size());
        for (size_t i = 0; i < kGuardWords; i++)
            if (all[i] != guard_ || all[all.size() - 1 - i] != guard_)
                return false;
        return true;
    }

  private:
    uint32_t guard_;
    size_t size_;
    std::vector<float> storage_;
};
