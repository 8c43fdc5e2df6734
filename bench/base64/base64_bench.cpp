/*
 * Measures how fast several base64 decoders turn a 1 MiB chunk back into bytes, after checking
 * that the chunk decoder and its reference give equal results. One set of random bytes is encoded
 * twice, as a single line and as 76-column lines, and the benchmarks share both texts read-only.
 * The benchmark argument selects the text, 0 for the single line and 1 for the wrapped one. The
 * check runs first and a disagreement ends the program, so no speed is reported for decoders that
 * differ.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <glib.h>
#include <openssl/evp.h>

#include "base64_reference.h"
#include "chunk_base64.h"
#include "random_bytes.h"

namespace {

constexpr std::size_t chunk_size = 1 << 20; // what the page hands over per call

// With line breaks, each piece of up to 76 characters gets a newline, the last one included. The
// 1048576 raw bytes encode to 1398104 characters, which wrap into 18396 full lines and one of 8
// characters.
std::string encode(const std::string& bytes, bool line_breaks)
{
    g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string plain(text);
    if (!line_breaks)
        return plain;
    std::string wrapped;
    for (std::size_t index = 0; index < plain.size(); index += 76) {
        wrapped += plain.substr(index, 76);
        wrapped += '\n';
    }
    return wrapped;
}

struct Inputs {
    // Must come first: plain and lines are encoded from it during member initialisation, so both
    // decode to these same bytes.
    std::string raw = zorva_test::random_bytes(chunk_size, 1);
    std::string plain = encode(raw, false);
    std::string lines = encode(raw, true);
};

const Inputs& inputs()
{
    static const Inputs shared;
    return shared;
}

const std::string& input(const benchmark::State& state)
{
    return state.range(0) ? inputs().lines : inputs().plain;
}

// Called after the timing loop, when the iteration count is final. Throughput counts decoded
// bytes, not characters of text, so the wrapped and one-line runs compare directly.
void label(benchmark::State& state)
{
    state.SetLabel(state.range(0) ? "76-column lines" : "one line");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_size));
}

void chunk_decoder(benchmark::State& state)
{
    auto const& text = input(state);
    for (auto _ : state) {
        auto bytes = zorva::decode_chunk_base64(text);
        benchmark::DoNotOptimize(bytes);
    }
    label(state);
}

void reference_decoder(benchmark::State& state)
{
    auto const& text = input(state);
    for (auto _ : state) {
        auto bytes = zorva::reference::decode_chunk_base64(text);
        benchmark::DoNotOptimize(bytes);
    }
    label(state);
}

void glib_decode(benchmark::State& state)
{
    auto const& text = input(state);
    for (auto _ : state) {
        gsize length = 0;
        g_autofree guchar* bytes = g_base64_decode(text.c_str(), &length);
        benchmark::DoNotOptimize(bytes);
    }
    label(state);
}

// EVP_DecodeBlock takes no line breaks, so it runs on the one-line text only; it writes into a
// buffer the caller owns, which spares it the allocation the others make.
void openssl_decode_block(benchmark::State& state)
{
    auto const& text = inputs().plain;
    // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included: 1398104 characters
    // yield 1048578 bytes, 2 more than the raw chunk.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    for (auto _ : state) {
        int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(bytes.data());
    }
    label(state);
}

// OpenSSL's streaming decoder, which does skip line breaks.
void openssl_decode_update(benchmark::State& state)
{
    auto const& text = input(state);
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 80);
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    for (auto _ : state) {
        int length = 0;
        int last = 0;
        // The context is reused across iterations, so it has to be reset before each decode; only
        // its creation stays outside the timing.
        EVP_DecodeInit(context);
        EVP_DecodeUpdate(context, bytes.data(), &length, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size()));
        EVP_DecodeFinal(context, bytes.data() + length, &last);
        benchmark::DoNotOptimize(bytes.data());
    }
    EVP_ENCODE_CTX_free(context);
    label(state);
}

BENCHMARK(chunk_decoder)->Arg(0)->Arg(1);
BENCHMARK(reference_decoder)->Arg(0)->Arg(1);
BENCHMARK(glib_decode)->Arg(0)->Arg(1);
// The argument is needed although the function does not choose a text by it, because label() reads
// range(0).
BENCHMARK(openssl_decode_block)->Arg(0);
BENCHMARK(openssl_decode_update)->Arg(0)->Arg(1);

// Random texts biased towards the cases that matter: runs of the alphabet broken by white space,
// an early "=", and bytes outside the alphabet.
std::string random_text(std::mt19937& generator)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view blanks = "\t\n\r ";
    // Lengths run from 0 to 299, so empty texts and incomplete groups of four occur.
    std::string text(generator() % 300, '\0');
    for (char& c : text) {
        // Out of 1000 rolls, about 900 give an alphabet character, 80 a blank, 10 an "=" and 10 an
        // arbitrary byte, which may itself fall in the alphabet.
        unsigned roll = generator() % 1000;
        if (roll < 900)
            c = alphabet[generator() % alphabet.size()];
        else if (roll < 980)
            c = blanks[generator() % blanks.size()];
        else if (roll < 990)
            c = '=';
        else
            c = static_cast<char>(generator() & 0xFF);
    }
    return text;
}

bool decoders_agree()
{
    // The fixed seed gives the same texts on every run, so a disagreement can be reproduced.
    std::mt19937 generator(2024);
    std::size_t failures = 0;
    for (int round = 0; round < 200000; ++round) {
        auto text = random_text(generator);
        if (zorva::decode_chunk_base64(text) != zorva::reference::decode_chunk_base64(text))
            ++failures;
    }
    // The random texts only compare the two decoders with each other; here the right answer is
    // known, so an error they share is caught too. This also builds the inputs before any timing
    // starts.
    for (auto const* text : { &inputs().plain, &inputs().lines }) {
        if (zorva::decode_chunk_base64(*text) != inputs().raw || zorva::reference::decode_chunk_base64(*text) != inputs().raw)
            ++failures;
    }
    if (failures != 0)
        std::fprintf(stderr, "the chunk decoder and the plain rule disagree on %zu inputs\n", failures);
    return failures == 0;
}

}

int main(int argc, char** argv)
{
    if (!decoders_agree())
        return 1;
    std::fprintf(stderr, "chunk decoder agrees with the plain rule on 200000 random texts and both 1 MiB chunks\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
