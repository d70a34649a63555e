// SPDX-License-Identifier: GPL-2.0-or-later
// GIF decoding speed for a 1000 x 800 picture, next to a plain copy of its
// pixels. Two contents: noise (one LZW code per 1-2 pixels, the slow case)
// and a dithered gradient (long strings).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "imaging/DrawContext.h"
#include "import/gif/GifGraphic.h"
#include "tests/import/gif_encoder.h"

namespace {

using namespace velorin;

constexpr int kWidth = 1000, kHeight = 800;

giftest::Bytes MakeGif(bool noise) {
    std::mt19937 rng(3);
    giftest::Bytes pixels(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int v =
                noise ? static_cast<int>(rng() & 0xFF) : ((x / 4 + y / 3) + static_cast<int>(rng() % 3)) & 0xFF;
            pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(v);
        }
    std::vector<uint32_t> colors(256);
    for (uint32_t i = 0; i < 256; ++i) colors[i] = i * 0x010101u;
    giftest::Bytes file = giftest::Screen(kWidth, kHeight, colors, 7);
    giftest::Append(file, giftest::Image(0, 0, kWidth, kHeight, 0, {}, 8, giftest::LzwEncode(pixels, 8)));
    file.push_back(0x3B);
    return file;
}

// Load and copy into a 24-bit buffer, as the picture import does (through
// the picture's own DrawInto, or the drawing context's generic blit).
void GifTo24(benchmark::State& state, bool noise, bool blit = false) {
    const giftest::Bytes file = MakeGif(noise);
    TFastDIB target;
    for (auto _ : state) {
        TGIFImage gif;
        TStream stream(file);
        gif.LoadFromStream(stream);
        const TFastDIB& bmp = gif.CurrentBitmap();
        target.SetSize(bmp.Width(), bmp.Height(), 24);
        if (blit)
            target.DeviceContext->BitBlt(0, 0, bmp.Width(), bmp.Height(), bmp, 0, 0);
        else
            gif.DrawInto(target);
        benchmark::DoNotOptimize(target.PixelData);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

// The decoder alone, into its 8-bit frame.
void GifDecode(benchmark::State& state, bool noise) {
    const giftest::Bytes file = MakeGif(noise);
    for (auto _ : state) {
        TGIFImage gif;
        TStream stream(file);
        gif.LoadFromStream(stream);
        benchmark::DoNotOptimize(gif.CurrentBitmap().PixelData);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_GifTo24Noise(benchmark::State& s) { GifTo24(s, true); }
void BM_GifTo24Gradient(benchmark::State& s) { GifTo24(s, false); }
void BM_GifTo24NoiseBitBlt(benchmark::State& s) { GifTo24(s, true, true); }
void BM_GifDecodeNoise(benchmark::State& s) { GifDecode(s, true); }
void BM_GifDecodeGradient(benchmark::State& s) { GifDecode(s, false); }

// The yardstick: copying the 24-bit pixels once.
void BM_Memcpy24(benchmark::State& state) {
    const size_t n = static_cast<size_t>(kWidth) * kHeight * 3;
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_GifTo24Noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifTo24Gradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifTo24NoiseBitBlt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecodeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecodeGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
