// SPDX-License-Identifier: GPL-2.0-or-later
// TIFF decoding: libtiff's sample pictures against their PNM twins, files
// written here with libtiff, hand-built headers for the refusals, and the
// fuzzer finds of another TIFF decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <tiffio.h>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// The tests' own libtiff calls (writing files, reading references) need not
// print warnings.
const bool kQuiet = (TIFFSetWarningHandler(nullptr), true);

// Each sample path below is this prefix followed by a subdirectory and a file name, so the
// trailing slash is needed.
const std::string kData = std::string(VELORIN_TEST_DATA) + "/tiff/";

// A file that cannot be opened yields an empty vector rather than an error, which is why the table
// test asserts that the bytes are not empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The graphic comes from the TIFF class's factory and is filled from an in-memory stream. Any
// decoding exception passes straight to the caller, and the caller owns the result.
std::unique_ptr<TGraphic> Decode(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<TGraphic> g = TiffGraphicClass().Create();
    TStream stream(bytes);
    g->LoadFromStream(stream);
    return g;
}

// This returns the ETiffError message, or "(decoded)" when nothing was thrown. A refusal that
// unexpectedly succeeds therefore fails with a readable value, while other exception types still
// escape and fail the test.
std::string DecodeError(const std::vector<uint8_t>& bytes) {
    try {
        Decode(bytes);
    } catch (const ETiffError& e) {
        return e.Message();
    }
    return "(decoded)";
}

// A reference dynamic_cast throws std::bad_cast when the graphic is not a TDibGraphic, so a wrong
// result type fails loudly instead of being read as the wrong class.
const TDibGraphic& Dib(const std::unique_ptr<TGraphic>& g) { return dynamic_cast<const TDibGraphic&>(*g); }

// Drawing into a 24-bit target lets every comparison use BGR triples, whatever depth the decoder
// chose for its own bitmap.
void Render(const TGraphic& g, TFastDIB& out) {
    out.SetSize(g.Width(), g.Height(), 24);
    g.DrawInto(out);
}
// The first argument of GetPixel is a row counted from the bottom, so for a 7-row picture the top
// row y 0 reads row 6; every check below then works in top-down coordinates, like the PNM files
// and libtiff's top-left raster.
TPixelBGR At(const TFastDIB& dib, int x, int y) { return dib.GetPixel(dib.Height() - 1 - y, x); }

// A PNM file (P4, P5, P6 with maxval 255) as RGB, top row first.
struct Pnm {
    // After a successful read, pixels holds width * height entries in row-major order.
    int width = 0, height = 0;
    std::vector<TPixelBGR> pixels;
};
// This parses only the header forms the samples use. Any magic other than P4 or P5 is read as P6,
// and every value is taken as 0 to 255.
Pnm ReadPnm(const std::string& path) {
    const std::vector<uint8_t> f = ReadFile(path);
    size_t p = 0;
    const auto token = [&] {
        // This skips whitespace and '#' comments that run to the end of the line, then gathers the
        // next run of non-space bytes.
        while (p < f.size() && (std::isspace(f[p]) || f[p] == '#')) {
            if (f[p] == '#')
                while (p < f.size() && f[p] != '\n') ++p;
            else
                ++p;
        }
        std::string t;
        while (p < f.size() && !std::isspace(f[p])) t += static_cast<char>(f[p++]);
        return t;
    };
    Pnm pnm;
    const std::string magic = token();
    pnm.width = std::stoi(token());
    pnm.height = std::stoi(token());
    // Bitmaps (P4) carry no maxval, so one token fewer is read before the raster.
    if (magic != "P4") token();  // maxval
    // A single whitespace byte separates the header from the binary raster, and the raster starts
    // right after it.
    ++p;
    for (int y = 0; y < pnm.height; ++y)
        for (int x = 0; x < pnm.width; ++x) {
            if (magic == "P4") {
                // P4 rows are padded to whole bytes, most significant bit first, and a 1 bit is
                // black. For width 13 each row takes 2 bytes, and x 10 is byte 1, bit 5.
                const bool black = (f[p + static_cast<size_t>(y * ((pnm.width + 7) / 8) + x / 8)] >> (7 - x % 8)) & 1;
                const uint8_t v = black ? 0 : 255;
                pnm.pixels.push_back({v, v, v});
            } else if (magic == "P5") {
                const uint8_t v = f[p + static_cast<size_t>(y * pnm.width + x)];
                pnm.pixels.push_back({v, v, v});
            } else {
                // P6 stores red, green, blue, but TPixelBGR takes blue first, hence the reversed
                // order.
                const uint8_t* q = &f[p + static_cast<size_t>((y * pnm.width + x) * 3)];
                pnm.pixels.push_back({q[2], q[1], q[0]});
            }
        }
    return pnm;
}

// Each libtiff sample must decode to the expected kind and bitmap depth, then render pixel for
// pixel like its PNM twin.
TEST(TiffSamples, MatchTheirPnmTwins) {
    const struct {
        const char* tiff;
        const char* pnm;
        const char* kind;
        int bits;
    } cases[] = {
        {"minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm", "256 shades of gray", 8},
        {"miniswhite-1c-1b.tiff", "miniswhite-1c-1b.pbm", "Black and white", 1},
        {"rgb-3c-8b.tiff", "rgb-3c-8b.ppm", "True color", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiff);
        auto g = Decode(ReadFile(kData + "libtiff/" + c.tiff));
        EXPECT_EQ(Dib(g).Kind, c.kind);
        EXPECT_EQ(Dib(g).Dib.BitCount(), c.bits);
        const Pnm ref = ReadPnm(kData + "libtiff/" + c.pnm);
        // Asserting the size first keeps the pixel loop from indexing past the reference.
        ASSERT_EQ(g->Width(), ref.width);
        ASSERT_EQ(g->Height(), ref.height);
        TFastDIB out;
        Render(*g, out);
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                ASSERT_EQ(At(out, x, y), ref.pixels[static_cast<size_t>(y * ref.width + x)]) << x << "," << y;
    }
}

// The reference here is libtiff's own RGBA reader, not a PNM. The decoder must keep these files
// below 24 bits and still render identical pixels.
TEST(TiffSamples, PalettesAndBilevelMatchTheLibrarysFullColourReader) {
    for (const char* name : {"palette-1c-1b.tiff", "palette-1c-4b.tiff", "palette-1c-8b.tiff", "testfax4.tiff",
                             "deflate-last-strip-extra-data.tiff", "miniswhite-1c-1b.tiff"}) {
        SCOPED_TRACE(name);
        const std::string path = kData + "libtiff/" + name;
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint32_t w = 0, h = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        // The product is taken in size_t so that a large width times height cannot wrap in 32
        // bits.
        std::vector<uint32_t> raster(size_t{w} * h);
        // A top-left orientation puts raster row 0 at the top, matching At. The final 1 makes
        // libtiff stop on the first error instead of returning a partial picture.
        ASSERT_TRUE(TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1));
        TIFFClose(t);

        auto g = Decode(ReadFile(path));
        EXPECT_NE(Dib(g).Dib.BitCount(), 24);
        TFastDIB out;
        Render(*g, out);
        ASSERT_EQ(out.Width(), static_cast<int>(w));
        ASSERT_EQ(out.Height(), static_cast<int>(h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Each raster word packs the channels; only red, green and blue are compared, and
                // alpha is ignored.
                const uint32_t p = raster[size_t{y} * w + x];
                const TPixelBGR want{static_cast<uint8_t>(TIFFGetB(p)), static_cast<uint8_t>(TIFFGetG(p)),
                                     static_cast<uint8_t>(TIFFGetR(p))};
                ASSERT_EQ(At(out, static_cast<int>(x), static_cast<int>(y)), want) << x << "," << y;
            }
    }
}

// Each file either decodes to the listed kind or throws ETiffError with exactly the listed
// message, so one string comparison covers both outcomes.
TEST(TiffSamples, KindsAndRefusals) {
    const struct {
        const char* file;
        const char* kindOrMessage;
    } cases[] = {
        {"libtiff/palette-1c-1b.tiff", "Black and white"},
        {"libtiff/palette-1c-4b.tiff", "16 color"},
        {"libtiff/palette-1c-8b.tiff", "256 color"},
        {"libtiff/minisblack-1c-16b.tiff", "True color"},
        {"libtiff/quad-tile.jpg.tiff", "True color"},
        {"libtiff/testfax4.tiff", "Black and white"},
        {"libtiff/testfax3_bug_513.tiff", "ETiffError Fax3Decode1D: Buffer overflow at line 0 of strip 0"},
        {"libtiff/deflate-last-strip-extra-data.tiff", "256 shades of gray"},
        {"image-tiff/tiled-jpeg-ycbcr.tif", "True color"},
        {"libtiff/minisblack-2c-8b-alpha.tiff", "ETiffError Unsupported bit count: 16"},
        {"image-tiff/minisblack-1c-3b.tiff", "ETiffError Unsupported bit count: 3"},
        // Directory chains that loop: the first page is all we read.
        {"libtiff/test_ifd_loop_to_self.tif", "256 shades of gray"},
        {"libtiff/test_ifd_loop_to_first.tif", "256 shades of gray"},
        {"libtiff/test_ifd_loop_subifd.tif", "True color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = ReadFile(kData + c.file);
        // This guards against a missing data file, which ReadFile would silently turn into an
        // empty input.
        ASSERT_FALSE(bytes.empty());
        std::string got;
        try {
            got = Dib(Decode(bytes)).Kind;
        } catch (const ETiffError& e) {
            got = e.Message();
        }
        EXPECT_EQ(got, c.kindOrMessage);
    }
}

// Writes a TIFF with libtiff into a temporary file and returns its bytes.
std::vector<uint8_t> WriteTiff(const std::function<void(TIFF*)>& write) {
    // The process id in the name keeps separate test processes running at once from writing the
    // same file. Within one process the name is reused, which works because each call removes its
    // file.
    const fs::path path = fs::temp_directory_path() / ("velorin-tiff-" + std::to_string(::getpid()) + ".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // EXPECT is used because ASSERT cannot return a value. On failure the empty bytes are handed
    // back, and decoding them then fails too.
    EXPECT_NE(t, nullptr);
    if (!t) return {};
    write(t);
    // The bytes are read only after TIFFClose, because the directory is written when the file is
    // closed.
    TIFFClose(t);
    std::vector<uint8_t> bytes = ReadFile(path.string());
    fs::remove(path);
    return bytes;
}

// One page for WritePage. By default it is 8-bit, one-sample, min-is-black, uncompressed and
// contiguous; width, height and value must always be given.
struct Page {
    uint32_t width, height;
    uint16_t bps = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    // Sample s of pixel (x, y), at most 16 bits.
    std::function<uint16_t(uint32_t x, uint32_t y, uint16_t s)> value;
};

// The tags are set first because TIFFScanlineSize depends on them. Three rows per strip splits
// most pictures into several strips, so a 7-row page gets strips of 3, 3 and 1 rows.
void WritePage(TIFF* t, const Page& p) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
    // Separate planes write one sample per pixel in spp passes, while contiguous data writes all
    // spp samples per pixel in one pass. Either way, plane + k covers samples 0 to spp - 1.
    const uint16_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
    const uint16_t perPixel = p.planar == PLANARCONFIG_SEPARATE ? 1 : p.spp;
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    for (uint16_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < p.height; ++y) {
            // The line is cleared because sub-byte samples are ORed into place below.
            std::fill(line.begin(), line.end(), 0);
            for (uint32_t x = 0; x < p.width; ++x)
                for (uint16_t k = 0; k < perPixel; ++k) {
                    const uint16_t v = p.value(x, y, static_cast<uint16_t>(plane + k));
                    const size_t i = size_t{x} * perPixel + k;
                    if (p.bps == 16) {
                        // The 16-bit value is copied in the machine's own byte order.
                        std::memcpy(&line[i * 2], &v, 2);
                    } else if (p.bps == 8) {
                        line[i] = static_cast<uint8_t>(v);
                    } else {  // 1 or 4 bits, one sample
                        // Packing is most significant bit first. With 4 bits, sample 3 lands at
                        // bit 12, which is byte 1 with shift 8 - 4 - 4 = 0, the low nibble. With 1
                        // bit, sample 10 lands in byte 1 with shift 5.
                        const size_t bit = i * p.bps;
                        line[bit / 8] |= static_cast<uint8_t>(v << (8 - p.bps - bit % 8));
                    }
                }
            // The plane argument picks the sample plane for separate layouts and stays 0 for
            // contiguous ones.
            TIFFWriteScanline(t, line.data(), y, plane);
        }
}

// The channel term s * 70 keeps the samples of one pixel apart, and the mask keeps every value
// within 0 to 255. For x 1, y 2, s 1 the value is 9 + 10 + 70 = 89.
uint16_t Pattern(uint32_t x, uint32_t y, uint16_t s) { return static_cast<uint16_t>((x * 9 + y * 5 + s * 70) & 0xFF); }

// The same pattern, written with different compressions, layouts and depths, must always decode to
// the same 8-bit pixels. The two 16-bit cases both have Pattern as their high byte.
TEST(TiffWritten, CompressionsAndLayoutsDecodeToTheSamePixels) {
    const struct {
        const char* name;
        Page page;
    } cases[] = {
        {"grey none", {13, 7, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, Pattern}},
        {"grey packbits", {13, 7, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, Pattern}},
        {"grey deflate 8", {13, 7, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_DEFLATE, PLANARCONFIG_CONTIG, Pattern}},
        {"grey deflate 32946",
         {13, 7, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG, Pattern}},
        {"rgb", {11, 9, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG, Pattern}},
        {"rgba", {11, 9, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_DEFLATE, PLANARCONFIG_CONTIG, Pattern}},
        {"rgb planes", {11, 9, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_SEPARATE, Pattern}},
        {"rgb 16",
         {11, 9, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
          [](uint32_t x, uint32_t y, uint16_t s) { return static_cast<uint16_t>(Pattern(x, y, s) * 257); }}},
        // 16-bit samples keep their high byte: k * 256 + 255 is k, not k + 1.
        {"rgb 16 high byte",
         {11, 9, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
          [](uint32_t x, uint32_t y, uint16_t s) { return static_cast<uint16_t>(Pattern(x, y, s) << 8 | 0xFF); }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = Decode(WriteTiff([&](TIFF* t) { WritePage(t, c.page); }));
        ASSERT_EQ(g->Width(), static_cast<int>(c.page.width));
        ASSERT_EQ(g->Height(), static_cast<int>(c.page.height));
        // Four samples (rgba) still count as true colour, and the alpha sample is never compared.
        EXPECT_EQ(Dib(g).Kind, c.page.spp == 1 ? "256 shades of gray" : "True color");
        TFastDIB out;
        Render(*g, out);
        for (uint32_t y = 0; y < c.page.height; ++y)
            for (uint32_t x = 0; x < c.page.width; ++x) {
                // For grey, all three channels repeat sample 0. For colour, samples 0, 1 and 2 are
                // red, green and blue, reversed into BGR order.
                const auto v = [&](uint16_t s) { return static_cast<uint8_t>(Pattern(x, y, c.page.spp == 1 ? 0 : s)); };
                ASSERT_EQ(At(out, static_cast<int>(x), static_cast<int>(y)), (TPixelBGR{v(2), v(1), v(0)}))
                    << x << "," << y;
            }
    }
}

// Sample values map to grey as level0 + step * value. For 4-bit min-is-white, step is -17, so
// sample 5 shows as 255 - 85 = 170. For 8-bit min-is-white, sample v shows as 255 - v.
TEST(TiffWritten, BlackAndWhiteFollowThePhotometricConvention) {
    const auto bits = [](uint32_t x, uint32_t y, uint16_t) { return static_cast<uint16_t>((x + y) % 2); };
    const auto nibbles = [](uint32_t x, uint32_t y, uint16_t) { return static_cast<uint16_t>((x + 3 * y) % 16); };
    const struct {
        Page page;
        const char* kind;
        uint8_t level0, level1;  // grey shown for sample 0 and sample 1
    } cases[] = {
        {{10, 5, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, bits}, "Black and white", 0, 255},
        {{10, 5, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, PLANARCONFIG_CONTIG, bits},
         "Black and white",
         255,
         0},
        {{10, 5, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, PLANARCONFIG_CONTIG, bits},
         "Black and white",
         255,
         0},
        {{10, 5, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE, PLANARCONFIG_CONTIG, bits},
         "Black and white",
         255,
         0},
        {{10, 5, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, nibbles},
         "16 shades of gray",
         0,
         17},
        {{10, 5, 4, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG, nibbles},
         "16 shades of gray",
         255,
         238},
        {{10, 5, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, PLANARCONFIG_CONTIG, Pattern},
         "256 shades of gray",
         255,
         254},
    };
    for (const auto& c : cases) {
        // Several cases share a kind, so the compression number is traced as well to tell them
        // apart.
        SCOPED_TRACE(c.page.compression);
        SCOPED_TRACE(c.kind);
        auto g = Decode(WriteTiff([&](TIFF* t) { WritePage(t, c.page); }));
        EXPECT_EQ(Dib(g).Kind, c.kind);
        TFastDIB out;
        Render(*g, out);
        // The step is negative for min-is-white files. The sum is computed as int and only then
        // narrowed to a byte.
        const int step = c.level1 - c.level0;
        for (uint32_t y = 0; y < c.page.height; ++y)
            for (uint32_t x = 0; x < c.page.width; ++x) {
                const auto grey = static_cast<uint8_t>(c.level0 + step * c.page.value(x, y, 0));
                ASSERT_EQ(At(out, static_cast<int>(x), static_cast<int>(y)), (TPixelBGR{grey, grey, grey}))
                    << x << "," << y;
            }
    }
}

// The ink set is tagged before the page is written. Each channel is expected to be (255 - ink) *
// (255 - K) / 255 within 1. At (0, 0) cyan is 0 and K is 210, so red is 255 * 45 / 255 = 45.
TEST(TiffWritten, CmykGoesThroughTheFullColourReader) {
    auto g = Decode(WriteTiff([](TIFF* t) {
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
        WritePage(t, {9, 6, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, PLANARCONFIG_CONTIG, Pattern});
    }));
    EXPECT_EQ(Dib(g).Kind, "True color");
    TFastDIB out;
    Render(*g, out);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 9; ++x) {
            const int k = Pattern(x, y, 3);
            const auto light = [&](uint16_t s) { return (255 - Pattern(x, y, s)) * (255 - k) / 255; };
            const TPixelBGR p = At(out, static_cast<int>(x), static_cast<int>(y));
            // The tolerance of 1 absorbs rounding differences between this integer formula and the
            // library's conversion.
            ASSERT_LE(std::abs(p.r - light(0)), 1) << x << "," << y;
            ASSERT_LE(std::abs(p.g - light(1)), 1) << x << "," << y;
            ASSERT_LE(std::abs(p.b - light(2)), 1) << x << "," << y;
        }
}

// With bottom-left orientation, stored row 0 is the bottom, so displayed row y of a 7-row page
// holds stored row 6 - y.
TEST(TiffWritten, BottomUpFilesAreTurnedRightWayUp) {
    // 16-bit samples take the full-colour reader, which honours the orientation.
    auto g = Decode(WriteTiff([](TIFF* t) {
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
        WritePage(t,
                  {5, 7, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                   [](uint32_t x, uint32_t y, uint16_t s) { return static_cast<uint16_t>(Pattern(x, y, s) * 257); }});
    }));
    TFastDIB out;
    Render(*g, out);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const auto v = [&](uint16_t s) { return static_cast<uint8_t>(Pattern(x, 6 - y, s)); };
            ASSERT_EQ(At(out, static_cast<int>(x), static_cast<int>(y)), (TPixelBGR{v(2), v(1), v(0)}))
                << x << "," << y;
        }
}

// The first page is an 8x4 grey page of value 10, and the second is a 16x16 RGB page of 200. Only
// the first page may come back, which its size and its bottom-right pixel show.
TEST(TiffWritten, MultiPageGivesThePageOne) {
    const std::vector<uint8_t> bytes = WriteTiff([](TIFF* t) {
        WritePage(t, {8, 4, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                      [](uint32_t, uint32_t, uint16_t) -> uint16_t { return 10; }});
        // Closing the first directory here makes the second WritePage start a new page instead of
        // retagging the first.
        TIFFWriteDirectory(t);
        WritePage(t, {16, 16, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                      [](uint32_t, uint32_t, uint16_t) -> uint16_t { return 200; }});
    });
    auto g = Decode(bytes);
    EXPECT_EQ(g->Width(), 8);
    EXPECT_EQ(g->Height(), 4);
    TFastDIB out;
    Render(*g, out);
    EXPECT_EQ(At(out, 7, 3), (TPixelBGR{10, 10, 10}));
}

TEST(TiffWritten, LzwIsRefused) {
    const std::vector<uint8_t> bytes = WriteTiff([](TIFF* t) {
        WritePage(t, {8, 4, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, PLANARCONFIG_CONTIG, Pattern});
    });
    // This message carries no "ETiffError " prefix, unlike the bit count refusals.
    EXPECT_EQ(DecodeError(bytes), "LZW compression not supported, sorry");
}

// Tiles of any multiple of 16, uncompressed or not, hold the picture; edge
// tiles reach past it.
TEST(TiffWritten, TiledFilesDecode) {
    // A 70x37 picture is not a multiple of any of these tile sizes, so right and bottom tiles
    // always overhang. With 64-pixel tiles there are 2 tiles across and 1 down.
    for (const uint32_t tile : {16u, 32u, 48u, 64u})
        for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE})
            for (const uint16_t spp : {uint16_t{1}, uint16_t{3}}) {
                SCOPED_TRACE(testing::Message()
                             << tile << " pixel tiles, compression " << compression << ", " << spp << " samples");
                const uint32_t w = 70, h = 37;
                auto g = Decode(WriteTiff([&](TIFF* t) {
                    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
                    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
                    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
                    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
                    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
                    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
                    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
                    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
                    // For 8-bit contiguous data a tile takes tile * tile * spp bytes.
                    std::vector<uint8_t> buffer(static_cast<size_t>(TIFFTileSize(t)));
                    for (uint32_t ty = 0; ty < h; ty += tile)
                        for (uint32_t tx = 0; tx < w; tx += tile) {
                            // Overhanging parts stay zero, and only pixels inside the picture are
                            // copied in.
                            std::fill(buffer.begin(), buffer.end(), 0);
                            for (uint32_t y = 0; y < tile && ty + y < h; ++y)
                                for (uint32_t x = 0; x < tile && tx + x < w; ++x)
                                    for (uint16_t k = 0; k < spp; ++k)
                                        buffer[(size_t{y} * tile + x) * spp + k] =
                                            static_cast<uint8_t>(Pattern(tx + x, ty + y, k));
                            // tx and ty are the tile's top-left pixel, with depth and sample plane
                            // 0.
                            TIFFWriteTile(t, buffer.data(), tx, ty, 0, 0);
                        }
                }));
                ASSERT_EQ(g->Width(), static_cast<int>(w));
                ASSERT_EQ(g->Height(), static_cast<int>(h));
                TFastDIB out;
                Render(*g, out);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const auto v = [&](uint16_t k) {
                            return static_cast<uint8_t>(Pattern(x, y, spp == 1 ? 0 : k));
                        };
                        ASSERT_EQ(At(out, static_cast<int>(x), static_cast<int>(y)), (TPixelBGR{v(2), v(1), v(0)}))
                            << x << "," << y;
                    }
            }
}

// CIELab white is the D50 white, which sRGB shows as its own white.
TEST(TiffWritten, LabIsAdaptedToTheSrgbWhite) {
    // Neutral colours are used, with a and b both 0. An 8-bit L of 255 is L* 100, and 16-bit 32768
    // is about L* 50, like the 8-bit 128 case. Each result must be an sRGB grey within 1 of the
    // listed value.
    const struct {
        uint16_t bps;
        uint16_t l, a, b;  // as stored
        uint8_t grey;      // the sRGB grey expected
    } cases[] = {
        {8, 255, 0, 0, 255},    {8, 0, 0, 0, 0},        {8, 128, 0, 0, 119},  // L* 50.2 is sRGB 119
        {16, 65535, 0, 0, 255}, {16, 32768, 0, 0, 119},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bps << " bits, L " << c.l);
        auto g = Decode(WriteTiff([&](TIFF* t) {
            WritePage(t, {4, 3, c.bps, 3, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                          [&](uint32_t, uint32_t, uint16_t s) -> uint16_t {
                              return s == 0 ? c.l : s == 1 ? c.a : c.b;
                          }});
        }));
        TFastDIB out;
        Render(*g, out);
        // The pixel checked is the bottom-right one; every pixel holds the same colour.
        const TPixelBGR p = At(out, 3, 2);
        EXPECT_LE(std::abs(p.r - c.grey), 1) << int(p.r) << "," << int(p.g) << "," << int(p.b);
        EXPECT_LE(std::abs(p.g - c.grey), 1) << int(p.r) << "," << int(p.g) << "," << int(p.b);
        EXPECT_LE(std::abs(p.b - c.grey), 1) << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
}

// The sample index is ignored, so all samples of a pixel get the same level and colour pages show
// grey.
uint16_t Quadrant(uint32_t x, uint32_t y, uint16_t) {
    return static_cast<uint16_t>(testsupport::QuadrantLevel(static_cast<int>(x), static_cast<int>(y)));
}

// Orientations 5 to 8 swap the axes, so the 32x16 page comes back 16x32. Each of the four corners
// must show the level that UprightLevel gives for that orientation.
TEST(TiffWritten, OrientationTurnsThePictureUpright) {
    enum TLayoutKind { Grey8, Grey4, Rgb16 };
    for (int orientation = 1; orientation <= 8; ++orientation)
        for (const TLayoutKind layout : {Grey8, Grey4, Rgb16}) {
            // Grey goes row by row (4 bits: two pixels a byte); 16-bit RGB
            // through the library's full-colour reader.
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", layout " << layout);
            auto g = Decode(WriteTiff([&](TIFF* t) {
                TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
                if (layout == Rgb16)
                    WritePage(t, {32, 16, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                                  [](uint32_t x, uint32_t y, uint16_t s) {
                                      // The level goes in the high byte, which is the byte 16-bit
                                      // decoding keeps.
                                      return static_cast<uint16_t>(Quadrant(x, y, s) << 8);
                                  }});
                else if (layout == Grey4)
                    WritePage(t, {32, 16, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG,
                                  [](uint32_t x, uint32_t y, uint16_t s) {
                                      // The 4-bit page stores level / 16, which displays as nibble
                                      // * 17. A level of 200 is stored as 12 and expected as 204.
                                      return static_cast<uint16_t>(Quadrant(x, y, s) / 16);
                                  }});
                else
                    WritePage(t,
                              {32, 16, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PLANARCONFIG_CONTIG, Quadrant});
            }));
            const bool turned = orientation >= 5;
            ASSERT_EQ(g->Width(), turned ? 16 : 32);
            ASSERT_EQ(g->Height(), turned ? 32 : 16);
            TFastDIB out;
            Render(*g, out);
            const auto corners = testsupport::Corners(out);
            for (int k = 0; k < 4; ++k) {
                const int stored = testsupport::UprightLevel(orientation, k);
                const auto level = static_cast<uint8_t>(layout == Grey4 ? stored / 16 * 17 : stored);
                EXPECT_EQ(corners[k], (TPixelBGR{level, level, level})) << "corner " << k;
            }
        }
}

// A one-strip, one-sample little-endian TIFF built byte by byte.
std::vector<uint8_t> HandMade(uint32_t width, uint32_t height, uint16_t bps, uint16_t compression,
                              uint16_t photometric = PHOTOMETRIC_MINISBLACK) {
    // This is a little-endian header, with 42 and the first directory at offset 8, directly after
    // the header.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](uint16_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v));
        put16(static_cast<uint16_t>(v >> 16));
    };
    // 64 bytes is exactly enough for an 8x8 8-bit uncompressed picture; larger pictures are left
    // short of data.
    const uint32_t dataBytes = 64;
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {
        {256, 4, width}, {257, 4, height}, {258, 3, bps},    {259, 3, compression}, {262, 3, photometric},
        {273, 4, 0},     {277, 3, 1},      {278, 4, height}, {279, 4, dataBytes},
    };
    // The strip follows the directory: 8 header bytes, a 2-byte count, 12 bytes for each of the 9
    // entries and a 4-byte next offset give 122.
    const uint32_t dataOffset = 8 + 2 + 12 * static_cast<uint32_t>(std::size(entries)) + 4;
    put16(static_cast<uint16_t>(std::size(entries)));
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        // A SHORT value sits in the first two bytes of the value field, padded with zeros.
        if (e.type == 3) {
            put16(static_cast<uint16_t>(e.value));
            put16(0);
        } else {
            put32(e.tag == 273 ? dataOffset : e.value);
        }
    }
    // A next-directory offset of 0 ends the chain after one page.
    put32(0);
    f.resize(f.size() + dataBytes, 0x5A);
    return f;
}

TEST(TiffHandMade, RefusalsCarryTheirMessages) {
    // 8 * 8 * 8 bits is exactly the 64 strip bytes, so this control case must decode.
    EXPECT_EQ(Dib(Decode(HandMade(8, 8, 8, COMPRESSION_NONE))).Kind, "256 shades of gray");  // the builder is sound
    EXPECT_EQ(DecodeError(HandMade(8, 8, 8, COMPRESSION_LZW)), "LZW compression not supported, sorry");
    // An unknown compression number, or OJPEG's 6, is reported by its number.
    EXPECT_EQ(DecodeError(HandMade(8, 8, 8, 34712)), "Unsupported compression tag, 34712");
    EXPECT_EQ(DecodeError(HandMade(8, 8, 8, COMPRESSION_OJPEG)), "Unsupported compression tag, 6");
    EXPECT_EQ(DecodeError(HandMade(8, 8, 2, COMPRESSION_NONE)), "ETiffError Unsupported bit count: 2");
    EXPECT_EQ(DecodeError(HandMade(8, 8, 12, COMPRESSION_NONE)), "ETiffError Unsupported bit count: 12");
    // Empty input, a directory offset far past the end of an 8-byte file, and a PNG must all fail
    // at open.
    EXPECT_EQ(DecodeError({}), "ETiffError TIFFOpen");
    EXPECT_EQ(DecodeError({'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}), "ETiffError TIFFOpen");
    EXPECT_EQ(DecodeError(ReadFile(std::string(VELORIN_TEST_DATA) + "/pngsuite/basn0g08.png")), "ETiffError TIFFOpen");

    // 100000 squared is 10^10 pixels, far over the 2^28 limit in the message.
    const std::string big = DecodeError(HandMade(100000, 100000, 8, COMPRESSION_NONE));
    EXPECT_NE(big.find("over the limit of 268435456 pixels"), std::string::npos) << big;
    // More rows than the strip holds, refused before the picture is allocated.
    for (const auto& [w, h, compression] : {std::tuple{64u, 64u, COMPRESSION_NONE},
                                            {16000u, 16000u, COMPRESSION_NONE},
                                            {16000u, 16000u, COMPRESSION_PACKBITS},
                                            {16000u, 16000u, COMPRESSION_ADOBE_DEFLATE}}) {
        // 16000 squared is 256,000,000, below the 2^28 limit, so these cases reach the data-size
        // check. That check refuses them whether or not the strip is compressed.
        const std::string shortData = DecodeError(HandMade(w, h, 8, static_cast<uint16_t>(compression)));
        EXPECT_NE(shortData.find("TIFF picture of"), std::string::npos) << shortData;
        EXPECT_NE(shortData.find("needs more data than the"), std::string::npos) << shortData;
    }
    // A fax row takes at least one bit, however wide it is.
    EXPECT_NE(DecodeError(HandMade(64, 600, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE)).find("needs more data"),
              std::string::npos);
    // Data that does not inflate is the library's error.
    const std::string readError = DecodeError(HandMade(8, 9, 8, COMPRESSION_ADOBE_DEFLATE));
    EXPECT_TRUE(readError.starts_with("ETiffError ")) << readError;
}

// Every regular file must either decode and render, or throw something derived from Exception. Any
// other exception, or a crash, fails the test.
TEST(TiffFuzz, FilesThatBrokeOtherDecodersFailCleanlyOrDecode) {
    int files = 0, decoded = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kData + "image-tiff/fuzz_images")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        try {
            auto g = Decode(ReadFile(entry.path().string()));
            TFastDIB out;
            Render(*g, out);
            ++decoded;
        } catch (const Exception&) {}
    }
    // A fixed file count means a missing or partial data directory shows up as a failure rather
    // than a vacuous pass.
    EXPECT_EQ(files, 130);
    // The decoded count is only printed, not checked, so files may move between decoding and
    // refusal without failing the test.
    std::printf("fuzz files: %d, decoded: %d\n", files, decoded);
}

}  // namespace
}  // namespace velorin
