// Decoding a 4000 x 3000 JPEG and PNG into a 24-bit buffer through the
// loader, next to the bare library decode of the same file; and a JPEG that
// must be turned upright.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "imaging/FastDIB.h"
#include "import/Graphic.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const std::string kJpegPath = "/tmp/velorin-bench-import.jpg";
const std::string kPngPath = "/tmp/velorin-bench-import.png";
// The same JPEG as a phone stores a photo taken upright: EXIF orientation 6.
const std::string kTurnedJpegPath = "/tmp/velorin-bench-import-turned.jpg";

// A photo-like test picture: smooth gradients with some texture.
void PictureRow(int y, std::vector<uint8_t>& rgb) {
    uint32_t seed = static_cast<uint32_t>(y) * 2654435761u;
    for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 29);
        rgb[static_cast<size_t>(x) * 3] = static_cast<uint8_t>((x * 255 / kWidth + noise) & 0xFF);
        rgb[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>((y * 255 / kHeight + noise) & 0xFF);
        rgb[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(((x + y) / 28 + noise) & 0xFF);
    }
}

void MakeJpeg(const std::string& path, uint8_t orientation) {
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (orientation != 1) {
        // "Exif\0\0", a little-endian TIFF header and one Orientation entry.
        const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                0x12, 1, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<uint8_t> row(kWidth * 3);
    while (c.next_scanline < c.image_height) {
        PictureRow(static_cast<int>(c.next_scanline), row);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void MakePng() {
    FILE* f = std::fopen(kPngPath.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(kWidth * 3);
    for (int y = 0; y < kHeight; ++y) {
        PictureRow(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What LoadPictureToDIB does: load, size a 24-bit buffer, draw into it.
void Loader(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        velorin::TPicture holder;
        velorin::LoadPictureFile(holder, path);
        velorin::TFastDIB dib;
        dib.SetSize(holder.Graphic()->Width(), holder.Graphic()->Height(), 24);
        holder.Graphic()->DrawInto(dib);
        benchmark::DoNotOptimize(dib.PixelData);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The decode alone, without the 24-bit copy.
void DecodeOnly(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        velorin::TPicture holder;
        velorin::LoadPictureFile(holder, path);
        benchmark::DoNotOptimize(holder.Graphic());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BareJpeg(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(kJpegPath);
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, file.data(), file.size());
        jpeg_read_header(&d, TRUE);
        jpeg_start_decompress(&d);
        const size_t stride = size_t{d.output_width} * 3;
        std::vector<uint8_t> pixels(stride * d.output_height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = pixels.data() + stride * d.output_scanline;
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

struct Reader {
    const std::vector<uint8_t>* file;
    size_t pos;
};

void BarePng(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(kPngPath);
        Reader reader{&file, 8};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, size_t n) {
            auto* r = static_cast<Reader*>(png_get_io_ptr(p));
            std::memcpy(out, r->file->data() + r->pos, n);
            r->pos += n;
        });
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        const size_t stride = png_get_rowbytes(png, info);
        const png_uint_32 h = png_get_image_height(png, info);
        std::vector<uint8_t> pixels(stride * h);
        std::vector<png_bytep> rows(h);
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + stride * y;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Prints each loader time as a ratio of the bare decode after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* what : {"LoaderJpeg", "DecodeOnlyJpeg", "DecodeOnlyTurnedJpeg", "LoaderPng", "DecodeOnlyPng"}) {
            const std::string loader = what;
            const char* format = loader.ends_with("Jpeg") ? "Jpeg" : "Png";
            const std::string bare = std::string("Bare") + format;
            for (const auto& [name, t] : times_)
                if (name.starts_with(loader) && times_.count(bare + name.substr(loader.size())))
                {
                    const std::string other = bare + name.substr(loader.size());
                    std::printf("%s: %.1f ms (cpu %.1f ms), bare library %.1f ms (cpu %.1f ms), ratio %.3f (cpu %.3f)\n",
                                loader.c_str(), t, cpu_[name], times_[other], cpu_[other], t / times_[other],
                                cpu_[name] / cpu_[other]);
                }
        }
    }

private:
    std::map<std::string, double> times_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
    MakeJpeg(kJpegPath, 1);
    MakeJpeg(kTurnedJpegPath, 6);
    MakePng();
    benchmark::RegisterBenchmark("LoaderJpeg", Loader, kJpegPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeOnlyJpeg", DecodeOnly, kJpegPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeOnlyTurnedJpeg", DecodeOnly, kTurnedJpegPath)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BareJpeg", BareJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LoaderPng", Loader, kPngPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeOnlyPng", DecodeOnly, kPngPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BarePng", BarePng)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(kJpegPath.c_str());
    std::remove(kTurnedJpegPath.c_str());
    std::remove(kPngPath.c_str());
    return 0;
}
