// SPDX-License-Identifier: GPL-2.0-or-later
// Speed of the bulk image passes, each measured against a plain memcpy of the
// bytes it writes (a 1000 x 800 24-bit picture).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imaging/FastDIB.h"
#include "imaging/FastFX.h"
#include "imaging/FastSize.h"

namespace {

using namespace velorin;

constexpr int kW = 1000, kH = 800;

// A fixed seed gives every run the same content; four bytes are drawn at a time, and the min
// shortens the last copy when the size is not a multiple of four.
void Noise(TFastDIB& dib) {
    std::mt19937 rng(1);
    for (uint32_t i = 0; i < dib.Info.bmiHeader.biSizeImage; i += 4) {
        const uint32_t v = rng();
        std::memcpy(dib.PixelData + i, &v, std::min<uint32_t>(4, dib.Info.bmiHeader.biSizeImage - i));
    }
}

void BM_Memcpy(benchmark::State& state) {
    TFastDIB src, dst;
    src.SetSize(kW, kH, 24);
    dst.SetSize(kW, kH, 24);
    Noise(src);
    // The whole pixel block, the same byte count that SetBytesProcessed reports.
    const size_t n = dst.Info.bmiHeader.biSizeImage;
    for (auto _ : state) {
        std::memcpy(dst.PixelData, src.PixelData, n);
        benchmark::DoNotOptimize(dst.PixelData);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_ApplyTables(benchmark::State& state) {
    TFastDIB dib;
    dib.SetSize(kW, kH, 24);
    Noise(dib);
    // Tables of the kind the composer chains: one per channel.
    TToneTable l, c, r, g, b;
    // One table per channel: red gets l and c combined by ChainTables, green the brightness table
    // and blue the gamma table.
    LightnessTable(230, l);
    ContrastTable(-20, c);
    ChainTables({&l, &c}, r);
    BrightnessTable(-20, g);
    GammaTable(b, 2.0);
    for (auto _ : state) {
        // Works in place, so from the second iteration on the tables act on already toned bytes;
        // the bytes touched per pass stay the same.
        ApplyTables(dib, r, g, b);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dib.Info.bmiHeader.biSizeImage);
}

void BM_ResizeBilinear(benchmark::State& state) {
    TFastDIB src, dst;
    // The source size comes from the two arguments while the target stays at 1000 x 800, so
    // throughput is counted in output bytes; 6000 x 4000 measures a downscale.
    src.SetSize(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 24);
    Noise(src);
    dst.SetSize(kW, kH, 24);
    for (auto _ : state) {
        ResizeBilinear(src, dst);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * dst.Info.bmiHeader.biSizeImage);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyTables)->Unit(benchmark::kMicrosecond);
// 1000 x 800 itself is a plain copy; 1001 x 801 is the nearest real resample
// (whole-row steps), 900 x 700 a general upscale.
BENCHMARK(BM_ResizeBilinear)->Args({1001, 801})->Args({900, 700})->Args({6000, 4000})->Unit(benchmark::kMicrosecond);

// Collects the time per iteration of every run for the closing summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Without repetitions a benchmark's single iteration run gives its times; with them, the
    // median aggregate overwrites those, and medians_ keeps iteration runs reported in later calls
    // from replacing it.
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the benchmark.
        for (const Run& run : runs) {
            // Failed runs never enter the summary.
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration && !medians_.count(name))
                times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_.insert(name);
                times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Summary() const {
        const auto base = times_.find("BM_Memcpy");
        // No summary without a positive memcpy time in both columns, so the ratios below never
        // divide by zero.
        if (base == times_.end() || base->second.first <= 0 || base->second.second <= 0) return;
        std::printf("\nRatio to memcpy of the %d x %d x 3 output bytes (wall time, CPU time):\n", kW, kH);
        // The map prints benchmarks in name order, each time divided by the memcpy's time of the
        // same kind.
        for (const auto& [name, t] : times_)
            if (name != "BM_Memcpy")
                std::printf("  %-36s %6.2fx %6.2fx\n", name.c_str(), t.first / base->second.first,
                            t.second / base->second.second);
    }

private:
    std::map<std::string, std::pair<double, double>> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Called after the runs, once ReportRuns has filled times_.
    reporter.Summary();
    benchmark::Shutdown();
    return 0;
}
