// SPDX-License-Identifier: GPL-2.0-or-later
// The generator's speed and memory.
//  (a) its own work: two 24-bit pictures at output size to the finished result
//      (tone chains, weave, caption band), next to a memcpy of the result's bytes;
//  (b) end to end: two 4000 x 3000 JPEG photos to a 1000 x 800 PNG and JPEG,
//      next to the codec floor (decoding both inputs and encoding the output
//      with the same libraries and settings, nothing else). Peak memory of a
//      run of (b) is measured in a fresh process (counter PeakMB). A run
//      decodes its two pictures at the same time; the floor decodes them one
//      after the other, as one core would.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <jpeglib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Composer.h"
#include "core/Generator.h"
#include "core/PictureImport.h"
#include "imaging/FastSize.h"
#include "import/Graphic.h"
#include "writers/ImageWriters.h"

extern char** environ;

namespace {

using namespace velorin;
namespace fs = std::filesystem;

constexpr int kOutW = 1000, kOutH = 800;
constexpr int kPhotoW = 4000, kPhotoH = 3000;

// A photo-like picture: smooth shapes with fine texture and grain.
void PhotoLike(TFastDIB& dib, int w, int h, int seed) {
    dib.SetSize(w, h, 24);
    uint32_t noise = 2463534242u + seed;
    for (int r = 0; r < h; ++r) {
        uint8_t* p = dib.RowTable[r];
        for (int x = 0; x < w; ++x, p += 3) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double fx = x / static_cast<double>(w), fy = r / static_cast<double>(h);
            const double base = 128 + 70 * std::sin(fx * (6 + seed) + fy * 3) * std::cos(fy * (5 - seed) - fx * 2);
            const int grain = static_cast<int>(noise % 25) - 12;
            const int texture = ((x / 7 + r / 5 + seed) % 9) * 3;
            auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(base * 0.8 + grain + texture);
            p[1] = clamp(base + grain + 20 * fx);
            p[2] = clamp(255 - base * 0.9 + grain + 30 * fy);
        }
    }
}

struct TFiles {
    fs::path Dir, Visible, Invisible, Out;
    TFastDIB Result;  // a finished 1000 x 800 result, for the floor's encode

    TFiles() {
        Dir = fs::temp_directory_path() / ("velorin-bench-" + std::to_string(::getpid()));
        fs::create_directories(Dir / "out");
        Visible = Dir / "visible.jpg";
        Invisible = Dir / "invisible.jpg";
        Out = Dir / "out";
        // Photos as a camera writes them: baseline, quality 90.
        for (int i = 0; i < 2; ++i) {
            TFastDIB photo;
            PhotoLike(photo, kPhotoW, kPhotoH, i);
            WriteJPEGFile((i == 0 ? Visible : Invisible).string(), photo, TJPEGSettings{.JPEGQuality = 90});
        }
        // The very result a run produces, so that the floor encodes the same content.
        TFastDIB visible, invisible;
        LoadPictureToDIB(Visible.string(), visible, 24);
        LoadPictureToDIB(Invisible.string(), invisible, 24);
        ResizeInPlace(visible, kOutW, kOutH);
        ResizeInPlace(invisible, kOutW, kOutH);
        ComposeHidden(visible, invisible, TComposeOptions{}, Result);
    }
    ~TFiles() { fs::remove_all(Dir); }
};

TFiles& Files() {
    static TFiles files;
    return files;
}

// (a) ---------------------------------------------------------------------------

void BM_ComposeFromBuffers(benchmark::State& state) {
    TFastDIB visible, invisible, work, result;
    PhotoLike(visible, kOutW, kOutH, 0);
    PhotoLike(invisible, kOutW, kOutH, 1);
    work.CopyFrom(invisible);
    for (auto _ : state) {
        // The invisible picture is changed by the run: start each from a fresh copy.
        std::memcpy(work.PixelData, invisible.PixelData, invisible.Info.bmiHeader.biSizeImage);
        ComposeHidden(visible, work, TComposeOptions{}, result);
        benchmark::DoNotOptimize(result.PixelData);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kOutW} * kOutH * 3);
}
BENCHMARK(BM_ComposeFromBuffers)->Unit(benchmark::kMillisecond);

void BM_ComposeGreyscale(benchmark::State& state) {
    TFastDIB visible, invisible, work, result;
    PhotoLike(visible, kOutW, kOutH, 0);
    PhotoLike(invisible, kOutW, kOutH, 1);
    work.CopyFrom(invisible);
    TComposeOptions options;
    options.Greyscale = true;
    for (auto _ : state) {
        std::memcpy(work.PixelData, invisible.PixelData, invisible.Info.bmiHeader.biSizeImage);
        ComposeHidden(visible, work, options, result);
        benchmark::DoNotOptimize(result.PixelData);
    }
}
BENCHMARK(BM_ComposeGreyscale)->Unit(benchmark::kMillisecond);

// The copy of the invisible picture that each iteration above makes, alone.
void BM_MemcpyResultBytes(benchmark::State& state) {
    std::vector<uint8_t> a(size_t{kOutW} * kOutH * 3, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_MemcpyResultBytes)->Unit(benchmark::kMillisecond);

// (b) ---------------------------------------------------------------------------

void RunGenerate(TOutputFormat format) {
    TGenerateRequest request;
    request.VisibleFile = Files().Visible.string();
    request.InvisibleFile = Files().Invisible.string();
    request.Width = kOutW;
    request.Height = kOutH;
    request.Format = format;
    request.OutputFolder = Files().Out.string();
    TGeneratorHooks hooks;
    std::string failure;
    hooks.ShowError = [&failure](const std::string& m, const std::string& c) { failure = m + ": " + c; };
    const TGenerateResult result = Generate(std::move(request), hooks);
    if (!result.Success) throw std::runtime_error(failure);
}

// Peak resident memory of one run in a fresh process, in MB.
double PeakMegabytes(TOutputFormat format) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string mode = "--peak-run", fmt = format == TOutputFormat::PNG ? "png" : "jpeg";
    std::string v = Files().Visible.string(), i = Files().Invisible.string(), o = Files().Out.string();
    char* argv[] = {self.data(), mode.data(), fmt.data(), v.data(), i.data(), o.data(), nullptr};
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFd[1]);
    char buf[64] = {};
    if (rc == 0) {
        ssize_t n = ::read(pipeFd[0], buf, sizeof buf - 1);
        (void)n;
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(pipeFd[0]);
    return std::atof(buf);
}

void BM_EndToEnd(benchmark::State& state) {
    const TOutputFormat format = state.range(0) == 0 ? TOutputFormat::PNG : TOutputFormat::JPEG;
    Files();
    for (auto _ : state) RunGenerate(format);
    state.SetLabel(format == TOutputFormat::PNG ? "png" : "jpeg");
    state.counters["PeakMB"] = PeakMegabytes(format);
}
BENCHMARK(BM_EndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Breakdown of (b): one photo through the loader alone, and into the 24-bit buffer.
void BM_LoadPhoto(benchmark::State& state) {
    const std::string path = Files().Visible.string();
    for (auto _ : state) {
        if (state.range(0) == 0) {
            TPicture holder;
            holder.LoadFromFile(path);
            benchmark::DoNotOptimize(holder.Graphic());
        } else {
            TFastDIB buffer;
            LoadPictureToDIB(path, buffer, 24);
            benchmark::DoNotOptimize(buffer.PixelData);
        }
    }
    state.SetLabel(state.range(0) == 0 ? "decode" : "decode+copy to 24-bit buffer");
}
BENCHMARK(BM_LoadPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The load step of a run: both photos decoded and brought to 1000 x 800,
// one after the other (0) or at the same time on two threads (1), as
// "Generate" now does.
void BM_LoadBothPhotos(benchmark::State& state) {
    const bool together = state.range(0) == 1;
    const std::string v = Files().Visible.string(), i = Files().Invisible.string();
    auto load = [](const std::string& path, TFastDIB& dib) {
        LoadPictureToDIB(path, dib, 24);
        ResizeInPlace(dib, kOutW, kOutH);
    };
    for (auto _ : state) {
        TFastDIB visible, invisible;
        if (together) {
            std::thread second([&] { load(v, visible); });
            load(i, invisible);
            second.join();
        } else {
            load(v, visible);
            load(i, invisible);
        }
        benchmark::DoNotOptimize(visible.PixelData);
        benchmark::DoNotOptimize(invisible.PixelData);
    }
    state.SetLabel(together ? "at once" : "one after the other");
}
BENCHMARK(BM_LoadBothPhotos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding as the JPEG decoder does (BGR output, the whole picture in freshly
// allocated memory, as any decoder that hands over a picture must).
std::unique_ptr<uint8_t[]> DecodeJpeg(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
#ifdef JCS_EXTENSIONS
    cinfo.out_color_space = JCS_EXT_BGR;
#endif
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t{cinfo.output_width} * 3;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * cinfo.output_height]);
    std::vector<JSAMPROW> rows(cinfo.output_height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.get() + y * stride;
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

void BM_CodecFloor(benchmark::State& state) {
    const bool png = state.range(0) == 0;
    TFiles& files = Files();
    const std::string out = (files.Out / (png ? "floor.png" : "floor.jpg")).string();
    for (auto _ : state) {
        auto a = DecodeJpeg(files.Visible);
        auto b = DecodeJpeg(files.Invisible);
        if (png)
            WritePNGFile(out, files.Result);
        else
            WriteJPEGFile(out, files.Result, TJPEGSettings{.JPEGQuality = 500, .JPEGProgressive = true});
        benchmark::DoNotOptimize(a.get());
        benchmark::DoNotOptimize(b.get());
    }
    state.SetLabel(png ? "png" : "jpeg");
}
BENCHMARK(BM_CodecFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_DecodeFloorOnePhoto(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DecodeJpeg(Files().Visible).get());
}
BENCHMARK(BM_DecodeFloorOnePhoto)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--peak-run") == 0) {
        TGenerateRequest request;
        request.Format = std::strcmp(argv[2], "png") == 0 ? TOutputFormat::PNG : TOutputFormat::JPEG;
        request.VisibleFile = argv[3];
        request.InvisibleFile = argv[4];
        request.OutputFolder = argv[5];
        request.Width = kOutW;
        request.Height = kOutH;
        const bool ok = Generate(std::move(request), TGeneratorHooks{}).Success;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%.1f\n", ok ? usage.ru_maxrss / 1024.0 : -1.0);
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
