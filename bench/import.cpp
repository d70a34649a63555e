// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding a 4000 x 3000 JPEG, PNG, WebP, AVIF and HEIC into a 24-bit buffer
// through the loader, next to the bare library decode of the same file (each
// library at its defaults); and a JPEG that must be turned upright. Then the peak memory of loading large grey pictures
// (a 16384 x 16384 PNG, 1 x 89,000,000 PNG and TIFF) against their 24-bit
// result, each load in a process of its own; the goal is a peak at most a
// third above the result (counter peak_over_result <= 1.333).
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <avif/avif.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include "core/PictureImport.h"
#include "imaging/FastDIB.h"
#include "import/Graphic.h"

namespace {

// Every 4000 x 3000 test file is drawn at these sizes, and each timing benchmark counts kWidth *
// kHeight = 12,000,000 items per iteration, so the reported rate is pixels per second whatever the
// format.
constexpr int kWidth = 4000, kHeight = 3000;
const std::string kJpegPath = "/tmp/velorin-bench-import.jpg";
const std::string kPngPath = "/tmp/velorin-bench-import.png";
// The same JPEG as a phone stores a photo taken upright: EXIF orientation 6.
const std::string kTurnedJpegPath = "/tmp/velorin-bench-import-turned.jpg";

// A photo-like test picture: smooth gradients with some texture.
void PictureRow(int y, std::vector<uint8_t>& rgb) {
    // rgb must already hold kWidth * 3 bytes. Seeding from the row index alone makes each row
    // reproducible on its own, so MakeJpeg (row by row, from next_scanline) and PictureRgb (whole
    // picture) draw the same pixels.
    uint32_t seed = static_cast<uint32_t>(y) * 2654435761u;
    for (int x = 0; x < kWidth; ++x) {
        // One linear congruential step per pixel; only its top three bits are kept below, so noise
        // is 0..7.
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 29);
        // Red climbs across the width, green down the height and blue along the diagonal in steps
        // of 28 pixels. The mask wraps any overflow: x + y = 6998 gives 249 for blue, and with
        // noise 7 that is 256, stored as 0.
        rgb[static_cast<size_t>(x) * 3] = static_cast<uint8_t>((x * 255 / kWidth + noise) & 0xFF);
        rgb[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>((y * 255 / kHeight + noise) & 0xFF);
        rgb[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(((x + y) / 28 + noise) & 0xFF);
    }
}

// Orientation 1 writes no EXIF block; any other value is stored as the single Orientation entry of
// the APP1 block.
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
    // jpeg_set_defaults must come after in_color_space, because it picks the JPEG colour space
    // from it. Quality 90 then replaces the default tables, with TRUE forcing baseline-compatible
    // values.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (orientation != 1) {
        // "Exif\0\0", a little-endian TIFF header and one Orientation entry.
        const uint8_t exif[] = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 42,          0, 8, 0, 0, 0, 1, 0,
                                0x12, 1,   3,   0,   1, 0, 0,   0,   orientation, 0, 0, 0, 0, 0, 0, 0};
        // libjpeg accepts markers only after jpeg_start_compress and before the first scanline,
        // which is why this sits between them.
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
    }
    // One row buffer is refilled for each scanline, so the whole picture is never held while
    // encoding.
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

// Writes 8-bit RGB without interlace and leaves the filter choice and compression level at
// libpng's defaults.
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

// ---- The same picture as WebP, AVIF and HEIC, made with the libraries' own
// encoders at photo settings.

const std::string kWebpPath = "/tmp/velorin-bench-import.webp";
const std::string kAvifPath = "/tmp/velorin-bench-import.avif";
const std::string kHeicPath = "/tmp/velorin-bench-import.heic";

// The whole picture, 4000 * 3000 * 3 = 36,000,000 bytes, is built once and handed to all three
// encoders, which take a full frame rather than rows.
std::vector<uint8_t> PictureRgb() {
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3), row(kWidth * 3);
    for (int y = 0; y < kHeight; ++y) {
        PictureRow(y, row);
        std::memcpy(&rgb[size_t{kWidth} * 3 * static_cast<size_t>(y)], row.data(), row.size());
    }
    return rgb;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
}

void MakeWebp(const std::vector<uint8_t>& rgb) {
    uint8_t* out = nullptr;
    // Quality 80 on the lossy path, with the stride being the packed row of 12,000 bytes. out is
    // allocated by libwebp, hence WebPFree.
    const size_t size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 80, &out);
    WriteBytes(kWebpPath, out, size);
    WebPFree(out);
}

void MakeAvif(const std::vector<uint8_t>& rgb) {
    // The image holds 8-bit 4:2:0 YUV. The RGB struct only describes the packed buffer, and
    // avifImageRGBToYUV fills the image's planes from it.
    avifImage* image = avifImageCreate(kWidth, kHeight, 8, AVIF_PIXEL_FORMAT_YUV420);
    avifRGBImage source;
    avifRGBImageSetDefaults(&source, image);
    source.format = AVIF_RGB_FORMAT_RGB;
    // The cast only satisfies the non-const field; the conversion reads the pixels and does not
    // write them.
    source.pixels = const_cast<uint8_t*>(rgb.data());
    source.rowBytes = kWidth * 3;
    avifImageRGBToYUV(image, &source);
    avifEncoder* encoder = avifEncoderCreate();
    // The fastest speed setting, two threads and a narrow quantizer range of 20..30.
    encoder->speed = 10;
    encoder->maxThreads = 2;
    encoder->minQuantizer = 20;
    encoder->maxQuantizer = 30;
    avifRWData out = AVIF_DATA_EMPTY;
    // The file is written only when encoding succeeds; out is freed either way.
    if (avifEncoderWrite(encoder, image, &out) == AVIF_RESULT_OK) WriteBytes(kAvifPath, out.data, out.size);
    avifRWDataFree(&out);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
}

void MakeHeic(const std::vector<uint8_t>& rgb) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 50);
    heif_image* image = nullptr;
    // An interleaved RGB image needs its one plane added before it can be filled.
    heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are copied one at a time because the plane's stride can be wider than the 12,000 bytes
    // of a packed row.
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(plane + static_cast<size_t>(stride) * static_cast<size_t>(y),
                    &rgb[size_t{kWidth} * 3 * static_cast<size_t>(y)], size_t{kWidth} * 3);
    // Encoding adds the image to the context, and the file is then written from the context.
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    heif_context_write_to_file(context, kHeicPath.c_str());
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

// Reads the whole file. The bare benchmarks call this inside their timed loop, so they pay for
// reading the file just as the loader does when it is given a path.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The core's load: decoded and handed over as 24 bits.
void Loader(benchmark::State& state, const std::string& path) {
    // Each iteration starts from a fresh, empty TFastDIB. Passing PixelData to DoNotOptimize keeps
    // the load from being treated as unused.
    for (auto _ : state) {
        velorin::TFastDIB dib;
        velorin::LoadPictureToDIBChecked(path, dib);
        benchmark::DoNotOptimize(dib.PixelData);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The decode alone, without the 24-bit copy.
void DecodeOnly(benchmark::State& state, const std::string& path) {
    // Graphic() goes to DoNotOptimize so that the decoded picture counts as used.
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
        // Decodes from the bytes already in memory, as the other bare decoders do.
        jpeg_mem_src(&d, file.data(), file.size());
        jpeg_read_header(&d, TRUE);
        // At default settings a colour JPEG decodes to three-component RGB. That is why the stride
        // is output_width * 3 and the buffer is sized only after start_decompress has set the
        // output size.
        jpeg_start_decompress(&d);
        const size_t stride = size_t{d.output_width} * 3;
        std::vector<uint8_t> pixels(stride * d.output_height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = pixels.data() + stride * d.output_scanline;
            // One scanline per call, written straight into its place in the packed buffer.
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BareWebp(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(kWebpPath);
        int w = 0, h = 0;
        // The decoder allocates the packed RGB output itself; w and h receive its size.
        uint8_t* pixels = WebPDecodeRGB(file.data(), file.size(), &w, &h);
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BareAvif(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(kAvifPath);
        avifDecoder* decoder = avifDecoderCreate();
        avifImage* image = avifImageCreateEmpty();
        // Reading fills the YUV image; the RGB conversion below is the step that yields 24-bit
        // pixels.
        avifDecoderReadMemory(decoder, image, file.data(), file.size());
        avifRGBImage rgb;
        // The defaults take size and depth from the decoded image. Choosing the RGB format gives
        // three bytes a pixel, and AllocatePixels sizes the buffer to match.
        avifRGBImageSetDefaults(&rgb, image);
        rgb.format = AVIF_RGB_FORMAT_RGB;
        avifRGBImageAllocatePixels(&rgb);
        avifImageYUVToRGB(image, &rgb);
        benchmark::DoNotOptimize(rgb.pixels);
        avifRGBImageFreePixels(&rgb);
        avifImageDestroy(image);
        avifDecoderDestroy(decoder);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BareHeic(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(kHeicPath);
        heif_context* context = heif_context_alloc();
        // Without a copy the context reads file in place, so file must outlive the context. It
        // does, because the context is freed before file leaves scope at the end of the iteration.
        heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(context, &handle);
        heif_image* image = nullptr;
        // Asking for interleaved RGB makes libheif do the colour conversion too, so the result
        // matches the other 24-bit outputs.
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        benchmark::DoNotOptimize(image);
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(context);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The read position in an in-memory PNG file, handed to libpng as its io pointer.
struct Reader {
    const std::vector<uint8_t>* file;
    size_t pos;
};

void BarePng(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(kPngPath);
        // pos starts past the 8 signature bytes, because png_set_sig_bytes below tells libpng
        // those were already checked, so the callback is never asked for them.
        Reader reader{&file, 8};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // A lambda without captures converts to the plain function pointer libpng takes; it copies
        // n bytes and advances pos.
        png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, size_t n) {
            auto* r = static_cast<Reader*>(png_get_io_ptr(p));
            std::memcpy(out, r->file->data() + r->pos, n);
            r->pos += n;
        });
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        // For 4000 RGB pixels at 8 bits this is 12,000 bytes. The row table points into one
        // contiguous buffer, so png_read_image fills it whole.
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
    // Only per-iteration runs are stored, not aggregates such as means over repetitions, keyed by
    // the full run name. The base class still prints the table.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                // Times are in each benchmark's own unit, milliseconds here, so the ratios need no
                // conversion.
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        // The base table is finished first, so the ratio lines follow it.
        ConsoleReporter::Finalize();
        // Each entry is compared with the bare decode of the format its name ends with; for
        // example DecodeOnlyTurnedJpeg is set against BareJpeg.
        for (const char* what : {"LoaderJpeg", "DecodeOnlyJpeg", "DecodeOnlyTurnedJpeg", "LoaderPng", "DecodeOnlyPng",
                                 "LoaderWebp", "LoaderAvif", "LoaderHeic"}) {
            const std::string loader = what;
            std::string format;
            // No listed name ends in two of these formats, so exactly one assignment happens.
            for (const char* f : {"Jpeg", "Png", "Webp", "Avif", "Heic"})
                if (loader.ends_with(f)) format = f;
            const std::string bare = "Bare" + format;
            for (const auto& [name, t] : times_)
                if (name.starts_with(loader) && times_.count(bare + name.substr(loader.size()))) {
                    const std::string other = bare + name.substr(loader.size());
                    // A ratio of 1.2 means the loader took 20% longer than the bare library on the
                    // same file.
                    std::printf(
                        "%s: %.1f ms (cpu %.1f ms), bare library %.1f ms (cpu %.1f ms), ratio %.3f (cpu %.3f)\n",
                        loader.c_str(), t, cpu_[name], times_[other], cpu_[other], t / times_[other],
                        cpu_[name] / cpu_[other]);
                }
        }
    }

private:
    // Adjusted real and CPU times by run name, filled while the runs are reported and read in
    // Finalize.
    std::map<std::string, double> times_, cpu_;
};

// ---- Peak memory

const std::string kHugeGreyPng = "/tmp/velorin-bench-import-16384.png";
const std::string kTallGreyPng = "/tmp/velorin-bench-import-tall.png";
const std::string kTallGreyTiff = "/tmp/velorin-bench-import-tall.tif";
// A 16384-pixel square and a strip one pixel wide with 89,000,000 rows; both are grey on disk but
// load as 24 bits.
constexpr uint32_t kHugeSide = 16384, kTallRows = 89000000;

// PNG stores integers big-endian and the TIFF here is little-endian; these helpers append them
// byte by byte.
void Put32BE(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void Put16LE(std::vector<uint8_t>& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
// The low half goes first, as little-endian order requires.
void Put32LE(std::vector<uint8_t>& b, uint32_t v) { Put16LE(b, v & 0xFFFF), Put16LE(b, v >> 16); }

// A zlib stream of n zero bytes.
std::vector<uint8_t> DeflateZeros(uint64_t n) {
    z_stream z{};
    // Level 9, a zlib wrapper from 15 window bits, and the run-length strategy, which suits a
    // stream of one repeated byte.
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    // One 1 MiB block of zeros is fed again and again, so n can be larger than memory would hold.
    // For the 16384 square, n is 16385 * 16384 = 268,451,840 bytes: 256 full blocks and 16,384
    // bytes more.
    const std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> out, chunk(1 << 16);
    // The loop ends after the pass that sends Z_FINISH. With n = 0 the first pass already
    // finishes, giving an empty zlib stream.
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
        const uint64_t take = std::min<uint64_t>(n, zeros.size());
        n -= take;
        // Z_FINISH goes with the last piece of input so that deflate can close the stream after
        // it.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(take);
        // Output is drained 64 KiB at a time. A chunk left partly empty means deflate has nothing
        // more to give for this input.
        do {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

void PngChunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& data) {
    // The length counts the data only, while the CRC covers the four type bytes and the data,
    // hence the separate body.
    Put32BE(b, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    Put32BE(b, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit grey PNG of black rows.
void MakeGreyPng(const std::string& path, uint32_t w, uint32_t h) {
    // The file signature, then IHDR, a single IDAT holding the whole stream, and IEND.
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ihdr;
    Put32BE(ihdr, w), Put32BE(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    PngChunk(b, "IHDR", ihdr);
    // Each row is a filter-type byte followed by w pixel bytes, all zero. For the tall picture
    // that is 2 * 89,000,000 = 178,000,000 bytes.
    PngChunk(b, "IDAT", DeflateZeros((uint64_t{w} + 1) * h));
    PngChunk(b, "IEND", {});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// An 8-bit grey TIFF of black rows, one deflated strip.
void MakeGreyTiff(const std::string& path, uint32_t w, uint32_t h) {
    // One strip of w * h zero bytes, with no per-row filter byte as in PNG.
    const std::vector<uint8_t> strip = DeflateZeros(uint64_t{w} * h);
    // Each entry has count 1. Type 3 values are written as 16 bits plus two padding bytes and type
    // 4 values as 32 bits, so every value fits inside its entry. The strip offset 8 + 2 + 12 * 9 +
    // 4 = 122 counts the header, the entry count, nine 12-byte entries and the next-directory
    // offset.
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 8},
                   {259, 3, 8}, {262, 3, 1}, {273, 4, 8 + 2 + 12 * 9 + 4},
                   {277, 3, 1}, {278, 4, h}, {279, 4, static_cast<uint32_t>(strip.size())}};
    // After the little-endian header comes the offset of the first directory, 8, which points
    // right behind it; the directory holds nine entries.
    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    Put32LE(b, 8);
    Put16LE(b, 9);
    for (const auto& e : entries) {
        Put16LE(b, e.tag), Put16LE(b, e.type), Put32LE(b, 1);
        if (e.type == 3)
            Put16LE(b, e.value), Put16LE(b, 0);
        else
            Put32LE(b, e.value);
    }
    // A zero next-directory offset ends the chain, and the strip data follows at offset 122.
    Put32LE(b, 0);
    b.insert(b.end(), strip.begin(), strip.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// A field of /proc/self/status, in kB.
long StatusKb(const char* field) {
    // Fields are matched by prefix, and the number after the field name is parsed, with strtol
    // skipping the spaces. If the field is absent the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// The most resident memory one load of path reached above what the process
// held before it, in MB (negative: the load failed). In a child process, so
// that every load starts from the same high-water mark.
double LoadPeakMb(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    // The child sends its result as a raw double over the pipe. The parent gets -1 if the fork
    // fails or fewer bytes arrive, for example when the child dies.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Taken in the child after the fork, so the high-water mark minus this baseline is what
        // the load added.
        const long before = StatusKb("VmRSS:");
        double peak = -1;
        try {
            velorin::TFastDIB dib;
            velorin::LoadPictureToDIBChecked(path, dib);
            benchmark::DoNotOptimize(dib.PixelData);
            // From kB to MB: a rise of 1,048,576 kB reads as 1024 MB.
            peak = static_cast<double>(StatusKb("VmHWM:") - before) / 1024;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        }
        // _exit skips static destructors and stdio flushing in the child's copy of the benchmark
        // process. The exit status records whether the write went through.
        const ssize_t written = ::write(fds[1], &peak, sizeof peak);
        ::_exit(written == sizeof peak ? 0 : 1);
    }
    ::close(fds[1]);
    double peak = -1;
    if (child < 0 || ::read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    ::close(fds[0]);
    int status = 0;
    // Waiting reaps the child, so no zombie is left between loads.
    if (child > 0) ::waitpid(child, &status, 0);
    return peak;
}

void PeakMemory(benchmark::State& state, const std::string& path, uint32_t w, uint32_t h) {
    double peak = 0;
    // main registers this with Iterations(1), so it runs once, and the time the library reports
    // includes the fork.
    for (auto _ : state) peak = LoadPeakMb(path);
    // The size of the 24-bit result in MB. Three bytes a pixel alone make 768 MB for the 16384
    // square.
    const double result = static_cast<double>(velorin::DecodedPictureBytes(w, h, 24)) / (1 << 20);
    state.counters["peak_MB"] = peak;
    state.counters["result_MB"] = result;
    // The goal is at most 1.333. A failed load shows up as a negative peak and a negative ratio.
    state.counters["peak_over_result"] = peak / result;
}

}  // namespace

int main(int argc, char** argv) {
    // The grey files are made first and their benchmarks registered first, so the peak
    // measurements run before the timing ones.
    MakeGreyPng(kHugeGreyPng, kHugeSide, kHugeSide);
    MakeGreyPng(kTallGreyPng, 1, kTallRows);
    MakeGreyTiff(kTallGreyTiff, 1, kTallRows);
    // 1u gives the width the same unsigned type as kHugeSide, so all three tuples share one type,
    // as the braced list requires.
    for (const auto& [name, path, w, h] : {std::tuple{"PeakGreyPng16384", kHugeGreyPng, kHugeSide, kHugeSide},
                                           std::tuple{"PeakGreyPngTall", kTallGreyPng, 1u, kTallRows},
                                           std::tuple{"PeakGreyTiffTall", kTallGreyTiff, 1u, kTallRows}})
        benchmark::RegisterBenchmark(name, PeakMemory, path, w, h)->Iterations(1)->Unit(benchmark::kMillisecond);
    MakeJpeg(kJpegPath, 1);
    // The turned copy differs only in its EXIF orientation, so DecodeOnlyTurnedJpeg set against
    // DecodeOnlyJpeg shows the cost of turning.
    MakeJpeg(kTurnedJpegPath, 6);
    MakePng();
    // Wall-clock timing is used for both loader and bare runs, and RatioReporter compares those
    // times.
    benchmark::RegisterBenchmark("LoaderJpeg", Loader, kJpegPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeOnlyJpeg", DecodeOnly, kJpegPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeOnlyTurnedJpeg", DecodeOnly, kTurnedJpegPath)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BareJpeg", BareJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LoaderPng", Loader, kPngPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("DecodeOnlyPng", DecodeOnly, kPngPath)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BarePng", BarePng)->Unit(benchmark::kMillisecond)->UseRealTime();
    // Built only after the JPEG and PNG are written, and kept for all three remaining encoders.
    const std::vector<uint8_t> rgb = PictureRgb();
    MakeWebp(rgb);
    MakeAvif(rgb);
    MakeHeic(rgb);
    using TBare = void (*)(benchmark::State&);
    // Each format registers a loader run and a bare run, with names matching RatioReporter's list.
    const std::tuple<const char*, std::string, TBare> modern[] = {
        {"Webp", kWebpPath, BareWebp}, {"Avif", kAvifPath, BareAvif}, {"Heic", kHeicPath, BareHeic}};
    for (const auto& [format, path, bare] : modern) {
        benchmark::RegisterBenchmark((std::string("Loader") + format).c_str(), Loader, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Bare") + format).c_str(), bare)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Initializing after registration lets --benchmark_filter and the other flags choose among all
    // registered runs.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove(kJpegPath.c_str());
    std::remove(kTurnedJpegPath.c_str());
    std::remove(kPngPath.c_str());
    for (const std::string& path : {kWebpPath, kAvifPath, kHeicPath}) std::remove(path.c_str());
    return 0;
}
