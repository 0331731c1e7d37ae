// The drawing's commonest groups on the host, 32 pixels (four groups) at a time
// with the processor's 256-bit byte shuffles, where it has them (AVX2); elsewhere
// the shared C draws them, and it draws the 4-bit groups everywhere. For each plane,
// the palette entries whose colour sets that plane's bit form a 256-bit set: a pixel's
// plane bit is its index's bit in the set, found by two 16-byte table shuffles (the
// set's byte for the index's top five bits) and a third (the bit for its low three).
// The 32 bits of a plane then come out at once, one per pixel, leftmost pixel highest.
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define HOST_GROUP_SHUFFLES 1
#endif

#include "machine/emulated/pc1512.h"
#include "machine/machine.h"

namespace {

constexpr int places = 8;
constexpr int colours = 16;
constexpr int plane_stride = 80;  // plane k of group g at planes[80 k + g]
constexpr int block_groups = 4;
constexpr int block_pixels = block_groups * places;

// For each plane, bit v (byte v / 8, bit v % 8) is set when byte value v stands for
// a colour with that plane's bit.
struct PlaneSets {
    alignas(16) uint8_t of_plane[4][32];
};

// The 8-bit palette's sets, as the colour reduction last reported them, and those of
// a line of colour numbers (each byte's low four bits).
PlaneSets palette_sets;
bool palette_known;
PlaneSets colour_sets;
bool colour_sets_made;

// A pair (red in bit 0 and green in bit 8 of the first value, blue in bit 0 and
// intensity in bit 8 of the second) as its colour number: blue, green, red,
// intensity in bits 0 to 3.
unsigned colour_number(const uint16_t* pair) {
    return (pair[1] & 1u) | (pair[0] >> 8 & 1u) << 1 | (pair[0] & 1u) << 2 |
           (pair[1] >> 8 & 1u) << 3;
}

void add_to_sets(PlaneSets& sets, int value, unsigned colour) {
    for (int plane = 0; plane < 4; ++plane) {
        if (colour >> plane & 1) {
            sets.of_plane[plane][value >> 3] |= uint8_t(1 << (value & 7));
        }
    }
}

#ifdef HOST_GROUP_SHUFFLES

// AVX2 in the processor, and the 256-bit registers saved by the system (XCR0 bits 1
// and 2). Asked on the first picture that needs it, not at every start: under a
// virtual machine each CPUID is an exit to its host.
bool ask_for_shuffles() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) {
        return false;
    }
    unsigned saved_low, saved_high;
    __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    if ((saved_low & 6) != 6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        return false;
    }
    return (b & bit_AVX2) != 0;
}

bool has_shuffles() {
    static const bool has = ask_for_shuffles();
    return has;
}

// The plane bytes of four groups from their 32 pixels: group g's byte of plane k
// goes to planes[80 k + g].
[[gnu::target("avx2")]] void put_block(const PlaneSets& sets, const uint8_t* pixels,
                                       uint8_t* planes) {
    // Each group's pixels backwards, so that the leftmost ends in the byte's bit 7.
    const __m256i backwards =
        _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                         0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i bit_of =
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), backwards);
    // The set's byte: index v / 8 is 0 to 31. Bytes 0 to 15 come from the first
    // table, indexed by v / 8 + 0x70 (bit 7 set, so zero, from 16 on); 16 to 31 from
    // the second, by v / 8 - 16 (bit 7 set below 16).
    const __m256i byte_index = _mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi8(0x1F));
    const __m256i low_index = _mm256_add_epi8(byte_index, _mm256_set1_epi8(0x70));
    const __m256i high_index = _mm256_sub_epi8(byte_index, _mm256_set1_epi8(16));
    const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(v, _mm256_set1_epi8(7)));
    for (int plane = 0; plane < 4; ++plane) {
        const __m128i* set = reinterpret_cast<const __m128i*>(sets.of_plane[plane]);
        const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(set));
        const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(set + 1));
        const __m256i byte = _mm256_or_si256(_mm256_shuffle_epi8(low, low_index),
                                             _mm256_shuffle_epi8(high, high_index));
        const __m256i is_set = _mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit);
        const uint32_t bits = uint32_t(_mm256_movemask_epi8(is_set));
        std::memcpy(planes + plane * plane_stride, &bits, sizeof bits);
    }
}

// Whole blocks, then the last groups through a block of their own, padded.
int16_t put_groups(const PlaneSets& sets, const uint8_t* pixels, int16_t count, uint8_t* planes) {
    int group = 0;
    for (; group + block_groups <= count; group += block_groups) {
        put_block(sets, pixels + group * places, planes + group);
    }
    if (group < count) {
        const int left = count - group;
        uint8_t padded[block_pixels] = {};
        uint8_t bytes[4 * plane_stride];
        std::memcpy(padded, pixels + group * places, size_t(left * places));
        put_block(sets, padded, bytes);
        for (int plane = 0; plane < 4; ++plane) {
            std::memcpy(planes + plane * plane_stride + group, bytes + plane * plane_stride,
                        size_t(left));
        }
    }
    return count;
}

#else

bool has_shuffles() {
    return false;
}

int16_t put_groups(const PlaneSets&, const uint8_t*, int16_t, uint8_t*) {
    return 0;
}

#endif

}  // namespace

bool machine_declines_fast_groups = false;

void machine_colours_reduced(const uint16_t* pairs_8bit, const uint16_t*) {
    palette_sets = {};
    for (int entry = 0; entry < 256; ++entry) {
        add_to_sets(palette_sets, entry, colour_number(pairs_8bit + 2 * entry));
    }
    palette_known = true;
}

void machine_prepare_groups(int16_t, int16_t) {}

int16_t machine_rle8_codes(const uint8_t*, int16_t, uint8_t*, int16_t*, int16_t) {
    return -1;
}

int16_t machine_rle4_codes(const uint8_t*, int16_t, uint8_t*, int16_t*, int16_t) {
    return -1;
}

int16_t machine_rle8_ones(const uint8_t*, int16_t, uint8_t*, uint8_t*, int16_t) {
    return 0;
}

int16_t machine_rle4_ones(const uint8_t*, int16_t, uint8_t*, int16_t) {
    return 0;
}

int16_t machine_whole_groups_8bit(const uint8_t* pixels, int16_t count, uint8_t* planes) {
    if (!palette_known || count <= 0 || machine_declines_fast_groups || !has_shuffles()) {
        return 0;
    }
    return put_groups(palette_sets, pixels, count, planes);
}

int16_t machine_whole_groups_4bit(const uint8_t*, int16_t, uint8_t*) {
    return 0;
}

int16_t machine_whole_groups_colours(const uint8_t* colours_line, int16_t count, uint8_t* planes) {
    if (count <= 0 || machine_declines_fast_groups || !has_shuffles()) {
        return 0;
    }
    if (!colour_sets_made) {
        for (int value = 0; value < 256; ++value) {
            add_to_sets(colour_sets, value, unsigned(value) & (colours - 1));
        }
        colour_sets_made = true;
    }
    return put_groups(colour_sets, colours_line, count, planes);
}
