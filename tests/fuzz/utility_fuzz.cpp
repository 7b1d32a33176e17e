// Fuzzes the exported utility functions that write memory: RotateArray, MayerRealFFTUnpack,
// MayerRealIFFTPack, BubbleSort, QuickSort and Announce, with random sizes, shifts, ranges and
// contents (every bit pattern, NaN and signed zeros included). Each array lies between guard words
// that must come back untouched, and each result is compared bit for bit with what the function
// defines.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guarded.h"
#include "pd_host.h"

namespace {

// The exported functions as a C caller declares them, written out rather than taken from
// utility.inline, so that a changed signature there shows here.
extern "C" {
typedef void RotateArrayFn(float *array, float *scratch, int64_t shift, int64_t count);
typedef void MayerRealFFTUnpackFn(const float *packed, float *real, float *imag, int64_t size);
typedef void MayerRealIFFTPackFn(float *packed, const float *real, const float *imag, int64_t size);
typedef void BubbleSortFn(float *values, int64_t count);
typedef void QuickSortFn(float *values, int64_t first, int64_t end);
typedef void AnnounceFn(const char *name);
}

constexpr int64_t kMaxCount = 4096;
constexpr int64_t kMaxSortCount = 1024; // the sorts take time with the square of the count
constexpr size_t kMaxName = 600;        // longer than the 244 bytes that fit Announce's line
constexpr uint32_t kSignBit = 0x80000000u;
constexpr char kCredit[] = " - Halvord\n";
constexpr size_t kCreditLength = sizeof kCredit - 1;
constexpr size_t kLineBytes = 256; // Announce's line, its NUL included
constexpr size_t kLongestName = kLineBytes - 1 - kCreditLength;
constexpr size_t kMaxUtf8Continuations = 3; // bytes after the first of one UTF-8 character

const uint32_t kWords[] = {
    0x7fc00000u, // quiet NaN
    0xffc00001u, // negative NaN with a payload
    0x7f800001u, // signalling NaN
    0x7f800000u, // +infinity
    0xff800000u, // -infinity
    0x00000001u, // smallest subnormal
    0x00000000u, // +0
    0x80000000u, // -0
    0x3f800000u, // 1
    0xbf800000u, // -1
    0x40000000u, // 2
    0x3f000000u, // 0.5
};

[[noreturn]] void fail(const char *function, const char *what)
{
    fprintf(stderr, "utility fuzz: %s: %s\n", function, what);
    abort();
}

void check_guards(const char *function, const Guarded &g)
{
    if (!g.guards_intact())
        fail(function, "wrote outside its elements");
}

// Elements drawn so that equal values, NaN and signed zeros turn up often, and any word at all.
std::vector<uint32_t> pick_words(FuzzedDataProvider &in, size_t n)
{
    std::vector<uint32_t> w(n);
    for (uint32_t &word : w)
    {
        uint8_t kind = in.ConsumeIntegral<uint8_t>();
        word = kind % 2 ? kWords[kind / 2 % std::size(kWords)] : in.ConsumeIntegral<uint32_t>();
    }
    return w;
}

float from_word(uint32_t word)
{
    float f;
    memcpy(&f, &word, sizeof f);
    return f;
}

bool is_nan(uint32_t word)
{
    return std::isnan(from_word(word));
}

bool is_permutation(std::vector<uint32_t> a, std::vector<uint32_t> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool ascending_unless_nan(const std::vector<uint32_t> &w)
{
    if (std::any_of(w.begin(), w.end(), is_nan))
        return true;
    for (size_t i = 1; i < w.size(); i++)
        if (from_word(w[i - 1]) > from_word(w[i]))
            return false;
    return true;
}

void rotate(FuzzedDataProvider &in)
{
    int64_t count = in.ConsumeIntegralInRange<int64_t>(-2, kMaxCount);
    int64_t shift = in.ConsumeBool() ? in.ConsumeIntegral<int64_t>()
                                     : in.ConsumeIntegralInRange<int64_t>(-3 * kMaxCount, 3 * kMaxCount);
    size_t n = (size_t)std::max<int64_t>(count, 0);
    std::vector<uint32_t> before = pick_words(in, n), scratch_before = pick_words(in, n);
    Guarded array(before), scratch(scratch_before);
    host::function<RotateArrayFn *>("RotateArray")(array.data(), scratch.data(), shift, count);
    check_guards("RotateArray", array);
    check_guards("RotateArray", scratch);
    // A count below 1 moves nothing, whatever the shift.
    int64_t r = count < 1 ? 0 : shift % count;
    if (r < 0)
        r += count;
    if (r == 0)
    {
        if (array.elements() != before || scratch.elements() != scratch_before)
            fail("RotateArray", "a shift that moves nothing touched an array");
        return;
    }
    std::vector<uint32_t> want(n);
    for (size_t i = 0; i < n; i++)
        want[(i + (size_t)r) % n] = before[i];
    if (array.elements() != want)
        fail("RotateArray", "elements not rotated by shift mod count");
    if (scratch.elements() != want)
        fail("RotateArray", "scratch does not hold the rotated elements");
}

// The packed layout: packed[k] = real[k] for k <= half, packed[2 half - k] = -imag[k] for 0 < k <
// half; a size below 2 holds no spectrum, and nothing is touched.
void spectrum(FuzzedDataProvider &in, bool pack)
{
    int64_t size = in.ConsumeIntegralInRange<int64_t>(-2, kMaxCount);
    int64_t half = size < 2 ? 0 : (int64_t)((double)size * 0.5);
    size_t packed_n = (size_t)std::max<int64_t>(size, 0), parts_n = (size_t)half + 1;
    std::vector<uint32_t> packed0 = pick_words(in, packed_n), real0 = pick_words(in, parts_n),
                          imag0 = pick_words(in, parts_n);
    Guarded packed(packed0), real(real0), imag(imag0);
    std::vector<uint32_t> packed1 = packed0, real1 = real0, imag1 = imag0;
    const char *name = pack ? "MayerRealIFFTPack" : "MayerRealFFTUnpack";
    if (pack)
    {
        host::function<MayerRealIFFTPackFn *>(name)(packed.data(), real.data(), imag.data(), size);
        for (int64_t k = 0; k <= half && size >= 2; k++)
            packed1[(size_t)k] = real0[(size_t)k];
        for (int64_t k = 1; k < half; k++)
            packed1[(size_t)(2 * half - k)] = imag0[(size_t)k] ^ kSignBit;
    }
    else
    {
        host::function<MayerRealFFTUnpackFn *>(name)(packed.data(), real.data(), imag.data(), size);
        for (int64_t k = 0; k <= half && size >= 2; k++)
            real1[(size_t)k] = packed0[(size_t)k];
        for (int64_t k = 1; k < half; k++)
            imag1[(size_t)k] = packed0[(size_t)(2 * half - k)] ^ kSignBit;
    }
    for (const Guarded *g : {&packed, &real, &imag})
        check_guards(name, *g);
    if (packed.elements() != packed1 || real.elements() != real1 || imag.elements() != imag1)
        fail(name, "elements differ from the packed layout");
}

// BubbleSort never exchanges a pair with a NaN, so the NaNs stay where they are and each run of
// numbers between them is sorted on its own; equal values (-0 and +0 among them) keep their order.
void bubble_sort(FuzzedDataProvider &in)
{
    int64_t count = in.ConsumeIntegralInRange<int64_t>(-2, kMaxSortCount);
    size_t n = (size_t)std::max<int64_t>(count, 0);
    std::vector<uint32_t> before = pick_words(in, n);
    Guarded values(before);
    host::function<BubbleSortFn *>("BubbleSort")(values.data(), count);
    check_guards("BubbleSort", values);
    std::vector<uint32_t> want = before;
    for (auto run = want.begin(); run != want.end();)
    {
        auto nan = std::find_if(run, want.end(), is_nan);
        std::stable_sort(run, nan, [](uint32_t a, uint32_t b) { return from_word(a) < from_word(b); });
        run = nan == want.end() ? nan : nan + 1;
    }
    std::vector<uint32_t> got = values.elements();
    if (!is_permutation(got, before) || !ascending_unless_nan(got))
        fail("BubbleSort", "not an ascending permutation of the input");
    if (got != want)
        fail("BubbleSort", "not the order of adjacent exchanges");
}

// The partition exchange as QuickSort defines it, nesting a call for each part: the order that the
// module's sort, which nests for the smaller part only, must reach.
void reference_quick_sort(std::vector<float> &v, int64_t first, int64_t end)
{
    if (end <= first + 1)
        return;
    float pivot = v[(size_t)first];
    int64_t i = first + 1, j = end;
    while (i < j)
    {
        if (pivot >= v[(size_t)i])
            i++;
        else
            std::swap(v[(size_t)i], v[(size_t)--j]);
    }
    std::swap(v[(size_t)i - 1], v[(size_t)first]);
    reference_quick_sort(v, first, j - 1);
    reference_quick_sort(v, j, end);
}

void quick_sort(FuzzedDataProvider &in)
{
    int64_t n = in.ConsumeIntegralInRange<int64_t>(0, kMaxSortCount);
    int64_t first = in.ConsumeIntegralInRange<int64_t>(0, n);
    int64_t end = in.ConsumeIntegralInRange<int64_t>(0, n); // may lie below first: nothing to do
    std::vector<uint32_t> before = pick_words(in, (size_t)n);
    Guarded values(before);
    host::function<QuickSortFn *>("QuickSort")(values.data(), first, end);
    check_guards("QuickSort", values);
    std::vector<float> want = floats(before);
    reference_quick_sort(want, first, end);
    std::vector<uint32_t> got = values.elements();
    if (end > first)
    {
        std::vector<uint32_t> range(got.begin() + first, got.begin() + end);
        if (!is_permutation(range, {before.begin() + first, before.begin() + end}) ||
            !ascending_unless_nan(range))
            fail("QuickSort", "range not an ascending permutation of the input");
    }
    if (got != words(want.data(), want.size()))
        fail("QuickSort", "not the order of the partition exchange");
}

bool utf8_continuation(char c)
{
    return ((unsigned char)c & 0xc0u) == 0x80u;
}

// Announce prints one whole line: the name and the credit, the name cut to the line's 256 bytes
// where it must be, at a UTF-8 character boundary where one lies within three bytes.
void announce(FuzzedDataProvider &in)
{
    std::string name = in.ConsumeRandomLengthString(kMaxName).c_str(); // up to the first NUL
    std::unique_ptr<char[]> exact(new char[name.size() + 1]); // a read past the NUL is caught
    memcpy(exact.get(), name.c_str(), name.size() + 1);
    host::poststrings.clear();
    host::function<AnnounceFn *>("Announce")(exact.get());
    if (host::poststrings.size() != 1)
        fail("Announce", "not one text for the console");
    const std::string &line = host::poststrings[0];
    if (line.size() >= kLineBytes || line.size() < kCreditLength ||
        line.compare(line.size() - kCreditLength, kCreditLength, kCredit))
        fail("Announce", "the line does not end in the credit within 256 bytes");
    size_t cut = line.size() - kCreditLength;
    if (name.compare(0, cut, line, 0, cut))
        fail("Announce", "the line does not begin with the name");
    if (name.size() <= kLongestName)
    {
        if (cut != name.size())
            fail("Announce", "a name that fits is cut");
        return;
    }
    // A long name is cut after byte 244, or before the bytes of a character that would not fit whole.
    if (cut > kLongestName || cut + kMaxUtf8Continuations < kLongestName)
        fail("Announce", "a long name is not cut at the end of the line");
    for (size_t k = cut + 1; k <= kLongestName; k++)
        if (!utf8_continuation(name[k]))
            fail("Announce", "the cut drops a whole character");
    if (cut + kMaxUtf8Continuations > kLongestName && utf8_continuation(name[cut]))
        fail("Announce", "the cut splits a character");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    host::module();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 5))
    {
    case 0:
        rotate(in);
        break;
    case 1:
        spectrum(in, false);
        break;
    case 2:
        spectrum(in, true);
        break;
    case 3:
        bubble_sort(in);
        break;
    case 4:
        quick_sort(in);
        break;
    default:
        announce(in);
        break;
    }
    return 0;
}
