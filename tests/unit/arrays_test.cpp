// RotateArray and the packed real-spectrum conversions, bit for bit, with guard words around every
// buffer that is written and exactly sized buffers for those that are only read (so that a read past
// the layout shows under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "guarded.h"
#include "pd_host.h"

namespace {

using RotateFn = void (*)(float *, float *, int64_t, int64_t);
using UnpackFn = void (*)(const float *, float *, float *, int64_t);
using PackFn = void (*)(float *, const float *, const float *, int64_t);

const int64_t kMin = std::numeric_limits<int64_t>::min();
const int64_t kMax = std::numeric_limits<int64_t>::max();
const uint32_t kSign = 0x80000000u;
const uint32_t kFill = 0x12345678u; // what an output element holds before the call

// Bit patterns that a float copy through arithmetic would change or lose: signed zeros, quiet and
// signalling NaNs of both signs with payloads, infinities, subnormals.
const std::vector<uint32_t> kSpecial = {0x3f800000u, 0x80000000u, 0x7fa00001u, 0xffc12345u, 0x00000001u,
    0x00000000u, 0xff800000u, 0x7fc00000u, 0x807fffffu, 0xc0490fdbu, 0xffa0beefu, 0x7f800000u};

std::vector<uint32_t> special(size_t n)
{
    std::vector<uint32_t> w(n);
    for (size_t i = 0; i < n; i++)
        w[i] = kSpecial[i % kSpecial.size()] ^ (uint32_t)(i / kSpecial.size()); // distinct words
    return w;
}

struct RotateCase
{
    int64_t shift;
    std::vector<size_t> order; // the original index now at each position; empty when nothing moves
};

TEST(RotateArray, FiveElementsAndTheScratch)
{
    auto rotate = host::function<RotateFn>("RotateArray");
    ASSERT_NE(rotate, nullptr);
    const std::vector<uint32_t> five = special(5);
    const RotateCase cases[] = {
        {2, {3, 4, 0, 1, 2}},
        {-1, {1, 2, 3, 4, 0}},
        {1, {4, 0, 1, 2, 3}},
        {4, {1, 2, 3, 4, 0}},
        {-4, {4, 0, 1, 2, 3}},
        {7, {3, 4, 0, 1, 2}},
        {-7, {2, 3, 4, 0, 1}},
        {kMax, {3, 4, 0, 1, 2}}, // remainder 2
        {kMin, {3, 4, 0, 1, 2}}, // remainder -3, that is 2
        {0, {}},
        {5, {}},
        {-5, {}},
        {10, {}},
        {-10, {}},
        {kMax - 2, {}}, // a multiple of 5
    };
    for (const RotateCase &c : cases)
    {
        Guarded array(five), scratch(std::vector<uint32_t>(5, kFill));
        rotate(array.data(), scratch.data(), c.shift, 5);
        if (c.order.empty())
        {
            EXPECT_EQ(array.elements(), five) << "shift " << c.shift;
            EXPECT_EQ(scratch.elements(), std::vector<uint32_t>(5, kFill)) << "shift " << c.shift;
        }
        else
        {
            std::vector<uint32_t> want;
            for (size_t from : c.order)
                want.push_back(five[from]);
            EXPECT_EQ(array.elements(), want) << "shift " << c.shift;
            EXPECT_EQ(scratch.elements(), want) << "shift " << c.shift;
        }
        EXPECT_TRUE(array.guards_intact()) << "shift " << c.shift;
        EXPECT_TRUE(scratch.guards_intact()) << "shift " << c.shift;
    }
}

TEST(RotateArray, EveryShiftMovesByTheRemainder)
{
    auto rotate = host::function<RotateFn>("RotateArray");
    const int64_t n = 7;
    const std::vector<uint32_t> seven = special((size_t)n);
    for (int64_t shift = -3 * n; shift <= 3 * n; shift++)
    {
        Guarded array(seven), scratch(std::vector<uint32_t>((size_t)n, kFill));
        rotate(array.data(), scratch.data(), shift, n);
        const int64_t r = ((shift % n) + n) % n;
        std::vector<uint32_t> want((size_t)n);
        for (int64_t i = 0; i < n; i++)
            want[(size_t)((i + r) % n)] = seven[(size_t)i];
        EXPECT_EQ(array.elements(), want) << "shift " << shift;
        EXPECT_EQ(scratch.elements(), r ? want : std::vector<uint32_t>((size_t)n, kFill))
            << "shift " << shift;
        EXPECT_TRUE(array.guards_intact() && scratch.guards_intact()) << "shift " << shift;
    }
}

// One element, or none (a count below 1, for which any shift leaves both arrays as they were).
TEST(RotateArray, CountsBelowTwoTouchNothing)
{
    auto rotate = host::function<RotateFn>("RotateArray");
    const struct
    {
        int64_t count, shift;
    } cases[] = {{1, 0}, {1, 1}, {1, -1}, {1, 2}, {1, 7}, {1, kMax}, {1, kMin}, {0, 0}, {0, 3}, {0, -3},
        {0, kMin}, {-4, 2}, {-4, -9}, {kMin, 1}, {kMin, kMin}};
    const std::vector<uint32_t> two = special(2);
    for (const auto &c : cases)
    {
        Guarded array(two), scratch(std::vector<uint32_t>(2, kFill));
        rotate(array.data(), scratch.data(), c.shift, c.count);
        EXPECT_EQ(array.elements(), two) << "count " << c.count << " shift " << c.shift;
        EXPECT_EQ(scratch.elements(), std::vector<uint32_t>(2, kFill)) << "count " << c.count;
        EXPECT_TRUE(array.guards_intact() && scratch.guards_intact()) << "count " << c.count;
    }
}

TEST(Spectrum, UnpackSizeEight)
{
    auto unpack = host::function<UnpackFn>("MayerRealFFTUnpack");
    ASSERT_NE(unpack, nullptr);
    const std::vector<uint32_t> packed = {0x3f800000u, 0x40000000u, 0xbf800000u, 0x7fc12345u, 0x00000001u,
        0x00000000u, 0x7fa00001u, 0xff800000u};
    Guarded real(std::vector<uint32_t>(5, kFill)), imag(std::vector<uint32_t>(5, kFill));
    unpack(floats(packed).data(), real.data(), imag.data(), 8);
    EXPECT_EQ(real.elements(), std::vector<uint32_t>(packed.begin(), packed.begin() + 5));
    // Bin 3 from packed 5 (+0.0 becomes -0.0), bin 2 from packed 6 (a signalling NaN, sign flipped),
    // bin 1 from packed 7 (-inf); elements 0 and 4 keep their old values.
    EXPECT_EQ(imag.elements(), (std::vector<uint32_t>{kFill, 0x7f800000u, 0xffa00001u, 0x80000000u, kFill}));
    EXPECT_TRUE(real.guards_intact() && imag.guards_intact());
}

TEST(Spectrum, PackSizeEight)
{
    auto pack = host::function<PackFn>("MayerRealIFFTPack");
    ASSERT_NE(pack, nullptr);
    const std::vector<uint32_t> real = {0x00000000u, 0x80000000u, 0x7fc00001u, 0x3f000000u, 0xc2c80000u};
    // Elements 0 and 4 lie outside the layout and must not be read: were they, they would show.
    const std::vector<uint32_t> imag = {0x11111111u, 0x3fc00000u, 0xffc00000u, 0x80000000u, 0x22222222u};
    Guarded packed(std::vector<uint32_t>(8, kFill));
    pack(packed.data(), floats(real).data(), floats(imag).data(), 8);
    EXPECT_EQ(packed.elements(), (std::vector<uint32_t>{0x00000000u, 0x80000000u, 0x7fc00001u, 0x3f000000u,
                                     0xc2c80000u, 0x00000000u, 0x7fc00000u, 0xbfc00000u}));
    EXPECT_TRUE(packed.guards_intact());
}

// Every size from 2 up, odd ones included: only the elements of the layout are read or written, and
// an odd size leaves its last packed element alone (it is not even allocated for the unpacking).
TEST(Spectrum, LayoutOfEverySize)
{
    auto unpack = host::function<UnpackFn>("MayerRealFFTUnpack");
    auto pack = host::function<PackFn>("MayerRealIFFTPack");
    for (int64_t size = 2; size <= 17; size++)
    {
        const size_t half = (size_t)size / 2;
        const std::vector<uint32_t> layout = special(2 * half);

        Guarded real(std::vector<uint32_t>(half + 1, kFill)), imag(std::vector<uint32_t>(half + 1, kFill));
        unpack(floats(layout).data(), real.data(), imag.data(), size);
        std::vector<uint32_t> want_real(layout.begin(), layout.begin() + (long)half + 1);
        std::vector<uint32_t> want_imag(half + 1, kFill);
        for (size_t k = 1; k < half; k++)
            want_imag[k] = layout[2 * half - k] ^ kSign;
        EXPECT_EQ(real.elements(), want_real) << "size " << size;
        EXPECT_EQ(imag.elements(), want_imag) << "size " << size;
        EXPECT_TRUE(real.guards_intact() && imag.guards_intact()) << "size " << size;

        std::vector<uint32_t> from_imag = want_imag;
        from_imag.front() = from_imag.back() = 0x33333333u; // outside the layout
        Guarded packed(std::vector<uint32_t>((size_t)size, kFill));
        pack(packed.data(), floats(want_real).data(), floats(from_imag).data(), size);
        std::vector<uint32_t> want_packed = layout;
        if (size % 2)
            want_packed.push_back(kFill);
        EXPECT_EQ(packed.elements(), want_packed) << "size " << size;
        EXPECT_TRUE(packed.guards_intact()) << "size " << size;
    }
}

TEST(Spectrum, RoundTripsBitForBit)
{
    auto unpack = host::function<UnpackFn>("MayerRealFFTUnpack");
    auto pack = host::function<PackFn>("MayerRealIFFTPack");
    for (int64_t size : {2, 3, 4, 8, 9, 64, 65})
    {
        const size_t half = (size_t)size / 2;
        const std::vector<uint32_t> layout = special(2 * half);
        std::vector<float> real(half + 1), imag(half + 1), packed(2 * half);
        unpack(floats(layout).data(), real.data(), imag.data(), size);
        pack(packed.data(), real.data(), imag.data(), size);
        EXPECT_EQ(words(packed.data(), packed.size()), layout) << "size " << size;

        // The other way round: separate arrays packed and unpacked again.
        const std::vector<uint32_t> separate = special(2 * half + 2);
        const std::vector<uint32_t> real_in(separate.begin(), separate.begin() + (long)half + 1);
        const std::vector<uint32_t> imag_in(separate.begin() + (long)half + 1, separate.end());
        pack(packed.data(), floats(real_in).data(), floats(imag_in).data(), size);
        std::vector<float> imag_out = floats(std::vector<uint32_t>(half + 1, kFill));
        unpack(packed.data(), real.data(), imag_out.data(), size);
        std::vector<uint32_t> want_imag = imag_in;
        want_imag.front() = want_imag.back() = kFill;
        EXPECT_EQ(words(real.data(), real.size()), real_in) << "size " << size;
        EXPECT_EQ(words(imag_out.data(), imag_out.size()), want_imag) << "size " << size;
    }
}

TEST(Spectrum, SizesBelowTwoTouchNothing)
{
    auto unpack = host::function<UnpackFn>("MayerRealFFTUnpack");
    auto pack = host::function<PackFn>("MayerRealIFFTPack");
    const std::vector<uint32_t> two = special(2);
    for (int64_t size : {int64_t{1}, int64_t{0}, int64_t{-1}, int64_t{-2}, int64_t{-9}, kMin})
    {
        Guarded packed(two), real(std::vector<uint32_t>(2, kFill)), imag(std::vector<uint32_t>(2, kFill));
        unpack(packed.data(), real.data(), imag.data(), size);
        pack(packed.data(), real.data(), imag.data(), size);
        EXPECT_EQ(packed.elements(), two) << "size " << size;
        EXPECT_EQ(real.elements(), std::vector<uint32_t>(2, kFill)) << "size " << size;
        EXPECT_EQ(imag.elements(), std::vector<uint32_t>(2, kFill)) << "size " << size;
        EXPECT_TRUE(packed.guards_intact() && real.guards_intact() && imag.guards_intact());
    }
}

} // namespace
