// SPDX-License-Identifier: GPL-2.0-or-later
// The JPEG and PNG writers next to bare libjpeg / libpng calls on the same
// pixels with the same settings, on a 1000 x 800 photo-like picture, and the
// PNG writer at the fast level of the command line's decode and reveal.
//
//   bench_writers                 Google Benchmark runs, then an interleaved
//                                 comparison that prints our time / bare time
//   bench_writers --peak-jpeg     one JPEG write; prints the peak resident size
//   bench_writers --peak-none     the same process without the write (baseline)
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jpeglib.h>

#include "imaging/FastDIB.h"
#include "writers/ImageWriters.h"

namespace {

using velorin::TFastDIB;

constexpr int kWidth = 1000;
constexpr int kHeight = 800;

// Smooth shading, a few edges and fine grain: compresses like a photograph.
std::unique_ptr<TFastDIB> MakePhoto() {
    auto dib = std::make_unique<TFastDIB>();
    dib->SetSize(kWidth, kHeight, 24);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = dib->RowTable[y];
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const double sky = 0.5 + 0.5 * std::sin(x * 0.006 + y * 0.004);
            const double hill = (y < 300 + 80 * std::sin(x * 0.01)) ? 0.3 : 1.0;
            const double disc = std::hypot(x - 620.0, y - 420.0) < 140 ? 1.0 : 0.0;
            auto clamp = [](double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); };
            row[3 * x + 0] = clamp(200 * sky * hill + 30 * disc + grain);                      // blue
            row[3 * x + 1] = clamp(120 + 90 * hill * std::cos(y * 0.01) + 60 * disc + grain);  // green
            row[3 * x + 2] = clamp(60 + 150 * (1 - sky) * hill + 150 * disc + grain);          // red
        }
    }
    return dib;
}

const TFastDIB& Photo() {
    static const auto photo = MakePhoto();
    return *photo;
}

std::string OutPath(const char* name) {
    return std::string("/tmp/velorin-bench-") + std::to_string(::getpid()) + "-" + name;
}

void OurJPEG(const std::string& path) {
    velorin::WriteJPEGFile(path, Photo(), velorin::TJPEGSettings{.JPEGQuality = 500, .JPEGProgressive = true});
}

// libjpeg-turbo reads blue, green, red directly (JCS_EXT_BGR): no row copy at all.
void BareJPEG(const std::string& path) {
    const TFastDIB& dib = Photo();
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    c.density_unit = 1;
    c.X_density = c.Y_density = 0;
    jpeg_set_quality(&c, 500, TRUE);
    jpeg_simple_progression(&c);
    c.optimize_coding = TRUE;
    jpeg_start_compress(&c, TRUE);
    for (int i = kHeight - 1; i >= 0; --i) {
        JSAMPROW row = dib.RowTable[i];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void OurPNG(const std::string& path) { velorin::WritePNGFile(path, Photo()); }

// The level the command line's decode and reveal write at (SavePNG).
void OurPNGLevel1(const std::string& path) {
    velorin::WritePNGFile(path, Photo(), velorin::TPNGOptions{.CompressionLevel = 1});
}

void BarePNG(const std::string& path) {
    const TFastDIB& dib = Photo();
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_pHYs(png, info, 0, 0, PNG_RESOLUTION_METER);
    png_set_gAMA(png, info, 0.5);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int i = kHeight - 1; i >= 0; --i) png_write_row(png, dib.RowTable[i]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void BM_Write(benchmark::State& state, void (*write)(const std::string&), const char* name) {
    const std::string path = OutPath(name);
    for (auto _ : state) write(path);
    state.counters["bytes"] = static_cast<double>(ReadAll(path).size());
    std::remove(path.c_str());
}

BENCHMARK_CAPTURE(BM_Write, ours_jpeg, OurJPEG, "ours.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, bare_jpeg, BareJPEG, "bare.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, ours_png, OurPNG, "ours.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, bare_png, BarePNG, "bare.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, ours_png_level1, OurPNGLevel1, "ours1.png")->Unit(benchmark::kMillisecond);

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Alternates the two writers so that a busy machine weighs on both alike.
void Compare(const char* label, void (*ours)(const std::string&), void (*bare)(const std::string&), int rounds) {
    const std::string a = OutPath("a"), b = OutPath("b");
    ours(a);
    bare(b);  // warm-up, and the two files must agree
    const bool same = ReadAll(a) == ReadAll(b);
    std::vector<double> tOurs, tBare;
    for (int r = 0; r < rounds; ++r) {
        double t0 = CpuSeconds();
        ours(a);
        double t1 = CpuSeconds();
        bare(b);
        double t2 = CpuSeconds();
        tOurs.push_back(t1 - t0);
        tBare.push_back(t2 - t1);
    }
    const double mo = Median(tOurs), mb = Median(tBare);
    std::printf("%-5s ours %.1f ms  bare %.1f ms  ratio %.3fx  (CPU time, median of %d; files %s)\n", label, mo * 1e3,
                mb * 1e3, mo / mb, rounds, same ? "byte-identical" : "DIFFER");
    std::remove(a.c_str());
    std::remove(b.c_str());
}

long PeakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--peak-jpeg") == 0 || std::strcmp(argv[1], "--peak-none") == 0)) {
        Photo();
        const long before = PeakKiB();
        const std::string path = OutPath("peak.jpg");
        if (std::strcmp(argv[1], "--peak-jpeg") == 0) OurJPEG(path);
        std::remove(path.c_str());
        const long after = PeakKiB();
        std::printf("peak resident: %ld KiB after the buffer, %ld KiB at the end (+%ld KiB)\n", before, after,
                    after - before);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Compare("JPEG", OurJPEG, BareJPEG, 9);
    Compare("PNG", OurPNG, BarePNG, 9);
    return 0;
}
