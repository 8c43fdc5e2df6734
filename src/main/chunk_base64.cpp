#include "chunk_base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#    include <immintrin.h>
#endif

namespace zorva {

namespace {

// The decoder's byte classes: values 0 to 63 for the alphabet; the rest are the special bytes.
constexpr std::uint8_t skipped = 0x40; // tab, line feed, carriage return, blank
constexpr std::uint8_t end = 0x80;     // "=": the data end here
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_classes()
{
    std::array<std::uint8_t, 256> classes {};
    classes.fill(invalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t index = 0; index < alphabet.size(); ++index)
        classes[static_cast<unsigned char>(alphabet[index])] = static_cast<std::uint8_t>(index);
    for (char blank : { '\t', '\n', '\r', ' ' })
        classes[static_cast<unsigned char>(blank)] = skipped;
    classes['='] = end;
    return classes;
}
constexpr auto classes = make_classes();

// Each of the four places of a group has its own table, holding the bits that character adds to
// the group's three output bytes, already in little-endian store order. Special bytes carry a
// high byte, so one test on the combined word finds any of them.
constexpr std::array<std::uint32_t, 256> make_place_table(int place)
{
    std::array<std::uint32_t, 256> table {};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        std::uint32_t value = classes[byte];
        if (value >= 64) {
            table[byte] = 0xFF000000u;
            continue;
        }
        std::uint32_t bits = value << (18 - 6 * place); // the 24-bit group, most significant first
        table[byte] = ((bits >> 16) & 0xFF) | (bits & 0xFF00) | ((bits & 0xFF) << 16);
    }
    return table;
}
constexpr std::array<std::array<std::uint32_t, 256>, 4> place_tables = {
    make_place_table(0), make_place_table(1), make_place_table(2), make_place_table(3)
};

static_assert(std::endian::native == std::endian::little, "the place tables are laid out for little-endian stores");

// Four characters: the three bytes in the low 24 bits, or a high byte when one was special.
std::uint32_t decode_group(const unsigned char* in)
{
    return place_tables[0][in[0]] | place_tables[1][in[1]] | place_tables[2][in[2]] | place_tables[3][in[3]];
}

#if defined(__x86_64__) || defined(__i386__)
#    define ZORVA_CHUNK_BASE64_SSSE3 1

const bool has_ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

// Sixteen characters a step, as long as all sixteen are plain alphabet and the output has room
// for a full 16-byte store. Answers how many characters it consumed.
//
// A byte is valid when the class bits of its low nibble and of its high nibble share nothing; the
// high nibbles fall into five classes (never valid; "+" and "/"; digits; "@" to "O" and "`" to "o";
// "P" to "_" and "p" to DEL), and each low nibble lists the classes in which it is invalid. The
// value is the byte plus an offset chosen by the high nibble, with "/" moved down to its own slot.
// Then pairs of 6-bit values become 12-bit ones, pairs of those 24-bit groups, and a shuffle puts
// each group's three bytes in order.
__attribute__((target("ssse3"))) std::size_t decode_sixteens(const unsigned char* in, std::size_t length, char* out,
                                                             std::size_t room, std::size_t& written)
{
    __m128i const nibble = _mm_set1_epi8(0x0F);
    __m128i const invalid_low = _mm_setr_epi8(0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x07, 0x15,
                                              0x17, 0x17, 0x17, 0x15);
    __m128i const class_high = _mm_setr_epi8(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01,
                                             0x01, 0x01, 0x01, 0x01);
    __m128i const offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    __m128i const slash = _mm_set1_epi8('/');
    __m128i const pair_weights = _mm_set1_epi32(0x01400140);
    __m128i const group_weights = _mm_set1_epi32(0x00011000);
    __m128i const byte_order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);

    std::size_t position = 0;
    while (position + 16 <= length && written + 16 <= room) {
        __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + position));
        __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), nibble);
        __m128i clash = _mm_and_si128(_mm_shuffle_epi8(invalid_low, _mm_and_si128(text, nibble)),
                                      _mm_shuffle_epi8(class_high, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) != 0xFFFF)
            break;
        __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(offsets, _mm_add_epi8(high, _mm_cmpeq_epi8(text, slash))));
        __m128i groups = _mm_madd_epi16(_mm_maddubs_epi16(values, pair_weights), group_weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), _mm_shuffle_epi8(groups, byte_order));
        written += 12;
        position += 16;
    }
    return position;
}
#endif

} // namespace

std::optional<std::string> decode_chunk_base64(std::string_view data)
{
    std::string output;
    bool failed = false;
    std::size_t const capacity = data.size() / 4 * 3 + 3;
    output.resize_and_overwrite(capacity, [&](char* out, std::size_t) {
        auto const* in = reinterpret_cast<const unsigned char*>(data.data());
        std::size_t const length = data.size();
        std::size_t position = 0;
        std::size_t written = 0;
        std::uint32_t accumulator = 0;
        unsigned pending = 0;
        while (true) {
            // Between whole groups, runs of plain alphabet go many characters a step. A group's
            // four-byte store writes one byte past its output, which the next step overwrites; the
            // buffer's three spare bytes leave room for it.
            if (pending == 0) {
#ifdef ZORVA_CHUNK_BASE64_SSSE3
                if (has_ssse3)
                    position += decode_sixteens(in + position, length - position, out, capacity, written);
#endif
                while (position + 4 <= length) {
                    std::uint32_t group = decode_group(in + position);
                    if (group & 0xFF000000u)
                        break;
                    std::memcpy(out + written, &group, 4);
                    written += 3;
                    position += 4;
                }
            }
            if (position >= length)
                break;
            // Anywhere else, one byte a step, exactly by the rule.
            std::uint8_t value = classes[in[position++]];
            if (value == skipped)
                continue;
            if (value == end)
                break;
            if (value == invalid) {
                failed = true;
                return std::size_t { 0 };
            }
            accumulator = ((accumulator << 6) | value) & 0xFFFF;
            if (pending < 2) {
                pending += 6;
            } else {
                pending -= 2;
                out[written++] = static_cast<char>((accumulator >> pending) & 0xFF);
            }
        }
        return written;
    });
    if (failed)
        return std::nullopt;
    return output;
}

} // namespace zorva
