// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/bmp/BmpGraphic.h"

namespace velorin {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file into memory. If the file cannot be opened, the check fails without stopping
// the test, and the returned vector is empty.
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Test files live under the bmp folder of the directory given by VELORIN_TEST_DATA, so
// Data("g/pal1.bmp") names that directory's bmp/g/pal1.bmp.
std::string Data(const std::string& name) { return std::string(VELORIN_TEST_DATA) + "/bmp/" + name; }

// Decodes a whole file through TBitmap::LoadFromStream. Any exception passes to the caller, which
// is how LoadError and ASSERT_NO_THROW tell a refusal from a read.
std::unique_ptr<TBitmap> Load(const Bytes& file) {
    auto bmp = std::make_unique<TBitmap>();
    TStream s(file);
    bmp->LoadFromStream(s);
    return bmp;
}

// "" when it loads, else the error's message.
std::string LoadError(const Bytes& file) {
    // The loaded bitmap is discarded because only whether loading throws matters here. Any other
    // std::exception becomes a "wrong error type" text, so a comparison with the expected message
    // fails and shows what was thrown instead.
    try {
        Load(file);
        return "";
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string("wrong error type: ") + e.what();
    }
}

// Common shape for a decoded picture and a reference, so the two can be compared pixel by pixel at
// index y * width + x.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
    std::vector<bool> opaque;   // references only
};

// What the loader gets: the picture copied into a 24-bit buffer.
Picture Render(const TBitmap& bmp) {
    // Drawing into a 24-bit buffer of the bitmap's own size gives the colours the loader would
    // get, whatever bit count the pixel source has.
    TFastDIB target;
    target.SetSize(bmp.Width(), bmp.Height(), 24);
    bmp.DrawInto(target);
    Picture p;
    p.width = bmp.Width();
    p.height = bmp.Height();
    // GetPixel counts rows from the bottom of the buffer, so row RowCount - 1 - y is picture row y
    // and the output comes out top row first. The opaque list is left empty because only
    // references use it.
    for (int y = 0; y < target.RowCount; ++y)
        for (int x = 0; x < target.Width(); ++x) {
            const TPixelBGR c = target.GetPixel(target.RowCount - 1 - y, x);
            // Packs the BGR pixel as 0xRRGGBB: r 0x12, g 0x34 and b 0x56 give 0x123456.
            p.rgb.push_back((uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b);
        }
    return p;
}

// A reference PNG, 16-bit samples rounded to 8 bits, with its opaque pixels.
Picture ReadPng(const std::string& path) {
    Picture pic;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Without the file the picture stays 0 x 0, and the size assertions in CheckSuite report the
    // mismatch.
    if (!f) {
        ADD_FAILURE() << path;
        return pic;
    }
    // No error callbacks are given, so libpng reports errors by longjmp to png_jmpbuf, which the
    // setjmp below catches.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    // Declared volatile because it is written after setjmp and read after a possible longjmp. It
    // stays false when libpng fails part way.
    volatile bool ok = false;
    // setjmp returns 0 on the first pass. After a libpng error, control comes back here with a
    // nonzero value and skips to the cleanup.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        // These transforms turn every PNG colour type into four samples per pixel (red, green,
        // blue, alpha) at 8 or 16 bits. Palettes and greys become RGB, tRNS becomes alpha, and
        // images without alpha get a filler marked fully opaque.
        png_set_palette_to_rgb(png);
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
        png_set_tRNS_to_alpha(png);
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
        // Must follow the transforms so that the bit depth and row bytes read below describe the
        // transformed rows.
        png_read_update_info(png, info);
        const int w = static_cast<int>(png_get_image_width(png, info));
        const int h = static_cast<int>(png_get_image_height(png, info));
        const int depth = png_get_bit_depth(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        // One buffer holds the whole image, with a pointer per row, which is the form
        // png_read_image needs.
        pixels.resize(rowBytes * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) rows.push_back(pixels.data() + rowBytes * static_cast<size_t>(y));
        png_read_image(png, rows.data());
        pic.width = w;
        pic.height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v = 0;
                for (int c = 0; c < 3; ++c) {
                    uint32_t s;
                    // At 16 bits a pixel is 8 bytes of big-endian samples. Each sample is scaled
                    // to 8 bits with rounding to nearest; for example 0x8080 (32896) gives (32896
                    // * 255 + 32767) / 65535 = 128.
                    if (depth == 16) {
                        const uint8_t* p = rows[static_cast<size_t>(y)] + 8 * x + 2 * c;
                        s = ((uint32_t{p[0]} << 8 | p[1]) * 255 + 32767) / 65535;
                    } else {
                        // At 8 bits a pixel is 4 bytes, red first.
                        s = rows[static_cast<size_t>(y)][4 * x + c];
                    }
                    // Channels enter in red, green, blue order, so the result is 0xRRGGBB.
                    v = (v << 8) | s;
                }
                // Alpha is the last sample: byte 6 of 8 at 16 bits, byte 3 of 4 at 8 bits.
                const uint8_t* a = rows[static_cast<size_t>(y)] + (depth == 16 ? 8 * x + 6 : 4 * x + 3);
                pic.rgb.push_back(v);
                // Only full alpha counts as opaque. At 16 bits both bytes must be 0xFF, so 0xFFFE
                // already counts as partly transparent.
                pic.opaque.push_back(a[0] == 0xFF && (depth != 16 || a[1] == 0xFF));
            }
        ok = true;
    }
    // Runs on both the success path and the longjmp path, so the libpng structures and the file
    // are released either way.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    // A libpng failure is reported here. The picture may then be partly filled, and later size or
    // pixel checks fail too.
    EXPECT_TRUE(ok) << path;
    return pic;
}

// Largest absolute difference over the red, green and blue bytes: 0x102030 against 0x122830 differ
// by 2, 8 and 0, so the result is 8.
int MaxChannelDifference(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

// bmpsuite ----------------------------------------------------------------------

struct SuiteCase {
    const char* file;
    const char* reference;  // html reference render; null: refused
    int tolerance = 0;      // for references stored with more precision than 8 bits
    // Set for files whose stored red and green come out in the opposite order to the reference;
    // CheckSuite swaps the expected colour before comparing.
    bool swapRedGreen = false;
};

// Either the file must be refused with the exact message, or it must load, match the reference's
// size, and match it within tolerance on every opaque reference pixel.
void CheckSuite(const SuiteCase& c) {
    SCOPED_TRACE(c.file);
    const Bytes file = ReadFile(Data(c.file));
    if (!c.reference) {
        EXPECT_EQ(LoadError(file), "Bitmap image is not valid");
        return;
    }
    std::unique_ptr<TBitmap> bmp;
    // On a throw, ASSERT_NO_THROW records the failure and returns from CheckSuite, so the null bmp
    // is not dereferenced.
    ASSERT_NO_THROW(bmp = Load(file));
    const Picture got = Render(*bmp);
    const Picture ref = ReadPng(Data(std::string("ref/") + c.reference));
    // Sizes must agree before the loop indexes both rgb arrays with the same i.
    ASSERT_EQ(got.width, ref.width);
    ASSERT_EQ(got.height, ref.height);
    int worst = 0;
    size_t wrong = 0;
    size_t compared = 0;
    for (size_t i = 0; i < got.rgb.size(); ++i) {
        // Alpha is not used: where the reference is (partly) transparent its
        // colour is not what the file stores.
        if (!ref.opaque[i]) continue;
        ++compared;
        uint32_t want = ref.rgb[i];
        // Moves green into the red byte and red into the green byte, leaving blue: 0x112233
        // becomes 0x221133.
        if (c.swapRedGreen) want = (want & 0xFF) | ((want >> 8) & 0xFF00) | ((want & 0xFF00) << 8);
        const int d = MaxChannelDifference(got.rgb[i], want);
        worst = std::max(worst, d);
        // The bool adds 1 for each pixel beyond the tolerance.
        wrong += d > c.tolerance;
    }
    // The count must be zero. The worst difference is printed to show how far off the failing
    // pixels were.
    EXPECT_EQ(wrong, 0u) << "worst channel difference " << worst;
    // More than half the pixels must have been compared, so a mostly transparent reference cannot
    // make the check pass with little tested.
    EXPECT_GT(compared, got.rgb.size() / 2);
}

// Every file in the g folder is expected to load and match its reference exactly.
TEST(BmpSuite, GoodFilesMatchTheirReferences) {
    const SuiteCase cases[] = {
        {"g/pal1.bmp", "pal1.png"},
        {"g/pal1wb.bmp", "pal1.png"},
        {"g/pal1bg.bmp", "pal1bg.png"},
        {"g/pal4.bmp", "pal4.png"},
        {"g/pal4gs.bmp", "pal4gs.png"},
        {"g/pal4rle.bmp", "pal4.png"},
        {"g/pal8.bmp", "pal8.png"},
        {"g/pal8-0.bmp", "pal8.png"},
        {"g/pal8gs.bmp", "pal8gs.png"},
        {"g/pal8rle.bmp", "pal8.png"},
        {"g/pal8w126.bmp", "pal8w126.png"},
        {"g/pal8w125.bmp", "pal8w125.png"},
        {"g/pal8w124.bmp", "pal8w124.png"},
        {"g/pal8topdown.bmp", "pal8.png"},
        {"g/pal8nonsquare.bmp", "pal8nonsquare-e.png"},  // not stretched
        {"g/pal8os2.bmp", "pal8.png"},
        {"g/pal8v4.bmp", "pal8.png"},
        {"g/pal8v5.bmp", "pal8.png"},
        {"g/rgb16.bmp", "rgb16.png"},
        {"g/rgb16bfdef.bmp", "rgb16.png"},
        {"g/rgb16-565.bmp", "rgb16-565.png"},
        {"g/rgb16-565pal.bmp", "rgb16-565.png"},
        {"g/rgb24.bmp", "rgb24.png"},
        {"g/rgb24pal.bmp", "rgb24.png"},
        {"g/rgb32.bmp", "rgb24.png"},
        {"g/rgb32bfdef.bmp", "rgb24.png"},
        {"g/rgb32bf.bmp", "rgb24.png"},
    };
    // A failing case does not stop the later ones, since CheckSuite's assertions only return from
    // CheckSuite.
    for (const SuiteCase& c : cases) CheckSuite(c);
}

// Questionable files: read what the window system reads (alpha ignored, so the
// colour channels must match), refuse the rest.
TEST(BmpSuite, QuestionableFiles) {
    // A null reference means the exact refusal message is expected. A third field of 1 allows one
    // step per channel where the reference was rounded from more than 8 bits.
    const SuiteCase cases[] = {
        {"q/pal1p1.bmp", "pal1p1.png"},
        {"q/pal2.bmp", nullptr},  // 2 bits: not a desktop bit count
        {"q/pal2color.bmp", nullptr},
        {"q/pal4rletrns.bmp", "pal4rletrns-0.png"},  // skipped pixels: index 0
        {"q/pal4rlecut.bmp", "pal4rlecut-0.png"},
        {"q/pal8rletrns.bmp", "pal8rletrns-0.png"},
        {"q/pal8rlecut.bmp", "pal8rlecut-0.png"},
        {"q/pal8offs.bmp", "pal8.png"},
        {"q/pal8oversizepal.bmp", "pal8.png"},
        {"q/pal8os2-sz.bmp", "pal8.png"},
        {"q/pal8os2-hs.bmp", "pal8.png"},
        {"q/pal8os2sp.bmp", "pal8.png"},
        {"q/pal8os2v2.bmp", "pal8.png"},
        {"q/pal8os2v2-16.bmp", "pal8.png"},
        {"q/pal8os2v2-sz.bmp", "pal8.png"},
        {"q/pal8os2v2-40sz.bmp", "pal8.png"},
        {"q/rgb24rle24.bmp", nullptr},   // OS/2 RLE24
        {"q/pal1huffmsb.bmp", nullptr},  // OS/2 Huffman
        {"q/rgb16faketrns.bmp", "rgb16.png"},
        {"q/rgb16-231.bmp", "rgb16-231.png"},
        {"q/rgb16-3103.bmp", "rgb16-3103.png"},
        {"q/rgba16-4444.bmp", "rgba16-4444.png"},
        {"q/rgba16-5551.bmp", "rgba16-5551.png"},
        {"q/rgba16-1924.bmp", "rgba16-1924.png"},
        {"q/rgb24largepal.bmp", "rgb24.png"},
        {"q/rgb24prof.bmp", "rgb24.png"},
        {"q/rgb24prof2.bmp", "rgb24.png", 0, true},  // profile not applied: channels as stored
        {"q/rgb24lprof.bmp", "rgb24.png"},
        {"q/rgb24jpeg.bmp", nullptr},  // embedded JPEG/PNG are for printers
        {"q/rgb24png.bmp", nullptr},
        {"q/rgb32h52.bmp", "rgb24.png"},
        {"q/rgb32-xbgr.bmp", "rgb24.png"},
        {"q/rgb32fakealpha.bmp", "rgb24.png"},
        {"q/rgb32-111110.bmp", "rgb24.png", 1},
        {"q/rgb32-7187.bmp", "rgb32-7187.png", 1},
        {"q/rgba32-1.bmp", "rgba32.png"},
        {"q/rgba32-2.bmp", "rgba32.png"},
        {"q/rgba32-1010102.bmp", "rgba32-1010102.png"},
        {"q/rgba32-81284.bmp", "rgba32-81284.png", 1},
        {"q/rgba32-61754.bmp", "rgba32-61754.png", 1},
        {"q/rgba32abf.bmp", "rgba32.png"},
        {"q/rgba32h56.bmp", "rgba32.png"},
        {"q/rgba64.bmp", nullptr},  // 64 bits
    };
    for (const SuiteCase& c : cases) CheckSuite(c);
}

// Damaged headers and data must give either the refusal message or a picture equal to the
// reference. No case may throw anything else.
TEST(BmpSuite, BadFilesAreRefusedOrReadNeverCrash) {
    const SuiteCase cases[] = {
        {"b/badbitcount.bmp", nullptr},   {"b/badbitssize.bmp", "pal1.png"},     // size-of-image field not needed
        {"b/baddens1.bmp", "pal1.png"},                                          // density is not used
        {"b/baddens2.bmp", "pal1.png"},   {"b/badfilesize.bmp", "pal1.png"},     // file-size field not used
        {"b/badheadersize.bmp", nullptr}, {"b/badpalettesize.bmp", "pal8.png"},  // colours used beyond 256: 256
        {"b/badplanes.bmp", nullptr},     {"b/badrle.bmp", nullptr},
        {"b/badrle4.bmp", nullptr},       {"b/badrle4bis.bmp", nullptr},
        {"b/badrle4ter.bmp", nullptr},    {"b/badrlebis.bmp", nullptr},
        {"b/badrleter.bmp", nullptr},     {"b/badwidth.bmp", nullptr},
        {"b/reallybig.bmp", nullptr},     {"b/rgb16-880.bmp", "rgb16-880.png"},
        {"b/rletopdown.bmp", nullptr},    {"b/shortfile.bmp", nullptr},
    };
    for (const SuiteCase& c : cases) CheckSuite(c);
    // Indexes beyond a short palette (101 entries here) show black: expected
    // colours straight from the file's palette and its bottom-up 8-bit rows.
    const Bytes file = ReadFile(Data("b/pal8badindex.bmp"));
    // Expected colours are built from the file's own bytes instead of a reference image, since the
    // expected black comes from indexes past the palette.
    const Picture p = Render(*Load(file));
    ASSERT_EQ(p.width, 127);
    ASSERT_EQ(p.height, 64);
    // Rows of 127 one-byte pixels are padded to a multiple of 4, hence 128. The pixel offset is
    // the low two bytes of the header's offset field, little-endian at bytes 10 and 11. The
    // palette starts at 54, after the 14-byte file header and a 40-byte info header.
    const size_t rowBytes = 128, pixels = file[10] | (file[11] << 8), palette = 54;
    size_t beyond = 0, wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 127; ++x) {
            // Rows are stored bottom-up, so picture row y is file row 63 - y.
            const uint8_t i = file[pixels + rowBytes * static_cast<size_t>(63 - y) + static_cast<size_t>(x)];
            uint32_t want = 0;
            // Palette entries are 4 bytes in blue, green, red order. An index of 101 or more
            // leaves want at black.
            if (i < 101) {
                const uint8_t* e = &file[palette + 4u * i];
                want = (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
            } else {
                ++beyond;
            }
            wrong += p.rgb[static_cast<size_t>(y) * 127 + static_cast<size_t>(x)] != want;
        }
    // Makes sure the file really holds indexes beyond the palette, so the black rule was
    // exercised.
    EXPECT_GT(beyond, 0u);
    EXPECT_EQ(wrong, 0u);
}

// Hand-made files ----------------------------------------------------------------

void Put16(Bytes& b, uint32_t v) {
    // Little-endian, low byte first.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    // Low half first, so Put32(b, 0x11223344) appends 44 33 22 11.
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Fields are in the order the case tables fill them positionally. A negative height gives a
// top-down file, and pixels must already carry each row's padding.
struct BmpLayout {
    int32_t width = 2, height = 2;
    uint16_t bits = 8, planes = 1;
    uint32_t compression = 0, colorsUsed = 0;
    uint32_t headerSize = 40;
    std::vector<uint32_t> palette;  // 0xRRGGBB
    std::vector<uint32_t> masks;    // after a 40-byte header
    Bytes pixels;
};

// File header, info (or core) header, masks, palette, pixels.
Bytes MakeBmp(const BmpLayout& s) {
    // The headers, masks and palette are built first so their total length can go into the file
    // header's size and offset fields.
    Bytes head;
    // The 12-byte core header has 16-bit width and height and no compression or colour fields, and
    // its palette entries are 3 bytes each.
    if (s.headerSize == 12) {
        Put32(head, 12);
        Put16(head, static_cast<uint32_t>(s.width));
        Put16(head, static_cast<uint32_t>(s.height));
        Put16(head, s.planes);
        Put16(head, s.bits);
    } else {
        Put32(head, s.headerSize);
        Put32(head, static_cast<uint32_t>(s.width));
        Put32(head, static_cast<uint32_t>(s.height));
        Put16(head, s.planes);
        Put16(head, s.bits);
        Put32(head, s.compression);
        // Image size field: the byte count of the pixel data as given.
        Put32(head, static_cast<uint32_t>(s.pixels.size()));
        // Horizontal and vertical density fields.
        Put32(head, 2835);
        Put32(head, 2835);
        Put32(head, s.colorsUsed);
        Put32(head, 0);
        // Pads a larger header with zeros or cuts a smaller one. For example, headerSize 20 keeps
        // only size, width, height, planes, bit count and compression.
        head.resize(s.headerSize, 0);
    }
    // Masks go right after the header and before the palette.
    for (uint32_t m : s.masks) Put32(head, m);
    for (uint32_t c : s.palette) {
        // Each entry is written blue, green, red, so 0x112233 becomes 33 22 11.
        head.insert(head.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)});
        // Only the 40-byte and larger headers have the fourth, reserved byte per entry.
        if (s.headerSize != 12) head.push_back(0);
    }
    Bytes file{'B', 'M'};
    // Total file size: the 14-byte file header plus headers, masks, palette and pixels.
    Put32(file, static_cast<uint32_t>(14 + head.size() + s.pixels.size()));
    Put32(file, 0);
    // Pixel data offset: straight after the palette.
    Put32(file, static_cast<uint32_t>(14 + head.size()));
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

// Short names for the colours in the expected-pixel lists: red, green, blue, black and white.
constexpr uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, K = 0x000000, W = 0xFFFFFF;

TEST(BmpReader, ReadsWhatItShould) {
    struct Case {
        const char* name;
        BmpLayout layout;
        int bitCount;                // of the pixel source
        std::vector<uint32_t> want;  // top row first
    };
    const std::vector<uint32_t> pal = {R, G, B, W};
    // In "8-bit bottom-up" the first stored row (indexes 2 and 3) is the bottom row, so the
    // top-first result is R, G, B, W. In the 1-bit case, 0xA0 holds indexes 1, 0, 1, and index 1
    // lies past the one-entry palette, hence black.
    const Case cases[] = {
        {"8-bit bottom-up", {2, 2, 8, 1, 0, 0, 40, pal, {}, {2, 3, 0, 0, 0, 1, 0, 0}}, 8, {R, G, B, W}},
        {"8-bit top-down", {2, -2, 8, 1, 0, 0, 40, pal, {}, {2, 3, 0, 0, 0, 1, 0, 0}}, 8, {B, W, R, G}},
        {"core header", {2, 1, 8, 1, 0, 0, 12, pal, {}, {3, 1, 0, 0}}, 8, {W, G}},
        {"1-bit, one palette entry: index 1 black", {3, 1, 1, 1, 0, 1, 40, {G}, {}, {0xA0, 0, 0, 0}}, 1, {K, G, K}},
        {"4-bit", {3, 1, 4, 1, 0, 0, 40, pal, {}, {0x12, 0x30, 0, 0}}, 4, {G, B, W}},
        {"24-bit", {1, 2, 24, 1, 0, 0, 40, {}, {}, {1, 2, 3, 0, 4, 5, 6, 0}}, 24, {0x060504, 0x030201}},
        {"16-bit 555: full fields are 255",
         {2, 1, 16, 1, 0, 0, 40, {}, {}, {0xFF, 0x7F, 0x10, 0x42}},
         24,
         {W, 0x848484}},
        {"16-bit 565", {1, 1, 16, 1, 3, 0, 40, {}, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}}, 24, {G}},
        {"32-bit: high byte ignored", {1, 1, 32, 1, 0, 0, 40, {}, {}, {0x33, 0x22, 0x11, 0xFF}}, 24, {0x112233}},
        {"32-bit fields", {1, 1, 32, 1, 3, 0, 40, {}, {0xFF, 0xFF00, 0xFF0000}, {0x33, 0x22, 0x11, 0}}, 24, {0x332211}},
        // RLE8 (bottom row first): a run past the row end is clipped, a delta
        // leaves pixels at index 0.
        {"RLE8 run clipped", {3, 1, 8, 1, 1, 0, 40, pal, {}, {5, 1, 0, 1}}, 8, {G, G, G}},
        {"RLE8 delta", {3, 2, 8, 1, 1, 0, 40, pal, {}, {1, 2, 0, 2, 1, 1, 1, 3, 0, 1}}, 8, {R, R, W, B, R, R}},
        {"RLE8 no end marker after the last row", {2, 1, 8, 1, 1, 0, 40, pal, {}, {2, 3, 0, 0}}, 8, {W, W}},
        {"RLE4 absolute and run",
         {5, 1, 4, 1, 2, 0, 40, pal, {}, {0, 3, 0x12, 0x30, 2, 0x33, 0, 1}},
         4,
         {G, B, W, W, W}},
    };
    // In the 555 case, 0x7FFF has 31 in each 5-bit field and comes out as 255. 0x4210 has 16 in
    // each field and comes out as 0x84 per channel.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TBitmap> bmp;
        // ASSERT_NO_THROW ends the whole test at the first case that throws, so the cases after it
        // are then not run.
        ASSERT_NO_THROW(bmp = Load(MakeBmp(c.layout)));
        EXPECT_EQ(bmp->PixelSource()->BitCount(), c.bitCount);
        EXPECT_EQ(Render(*bmp).rgb, c.want);
    }
}

// Where the pixel data starts: the header's offset, even when it points into
// the palette (Windows reads the whole palette and the pixels from there);
// without one (0), right after the palette.
TEST(BmpReader, PixelOffsetIsFollowed) {
    // Entry 2 of the palette doubles as the pixel row: indexes 3 and 3.
    const BmpLayout layout{2, 1, 8, 1, 0, 4, 40, {R, G, 0x000303, W}, {}, {}};
    // Built with no pixel data, so without the changed offset the pixels would start past the end
    // of the file.
    Bytes inside = MakeBmp(layout);
    const uint32_t paletteStart = 14 + 40;
    // Copied before the offset is changed, for the header case at the end.
    Bytes offset = inside;
    // 54 + 8 is the start of palette entry 2, whose bytes 03 03 00 00 read as one padded row of
    // indexes 3 and 3, which is white.
    const uint32_t at = paletteStart + 8;
    // Writes the new offset over the file header's offset field at byte 10.
    std::memcpy(&inside[10], &at, 4);
    std::unique_ptr<TBitmap> bmp;
    ASSERT_NO_THROW(bmp = Load(inside));
    EXPECT_EQ(Render(*bmp).rgb, (std::vector<uint32_t>{W, W}));

    // With one padded row placed after the palette and the offset field set to 0, the row is read
    // from there: indexes 1 and 0 give green and red.
    BmpLayout after = layout;
    after.pixels = {1, 0, 0, 0};
    Bytes zero = MakeBmp(after);
    std::memset(&zero[10], 0, 4);
    ASSERT_NO_THROW(bmp = Load(zero));
    EXPECT_EQ(Render(*bmp).rgb, (std::vector<uint32_t>{G, R}));

    // Inside the header is still refused.
    const uint32_t header = 14 + 20;
    std::memcpy(&offset[10], &header, 4);
    EXPECT_EQ(LoadError(offset), "Bitmap image is not valid");
}

TEST(BmpReader, RefusesWhatItCannotRead) {
    const std::vector<uint32_t> pal = {R, G};
    // Eight zero bytes cover both rows of a 2 x 2 8-bit image, each padded to 4 bytes, so in most
    // cases only the broken field decides.
    const Bytes rows8 = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::pair<const char*, BmpLayout> cases[] = {
        {"bit count 0", {2, 2, 0, 1, 0, 0, 40, {}, {}, rows8}},
        {"bit count 2", {2, 2, 2, 1, 0, 0, 40, pal, {}, rows8}},
        {"bit count 64", {1, 1, 64, 1, 0, 0, 40, {}, {}, rows8}},
        {"two planes", {2, 2, 8, 2, 0, 0, 40, pal, {}, rows8}},
        {"width 0", {0, 2, 8, 1, 0, 0, 40, pal, {}, rows8}},
        {"height 0", {2, 0, 8, 1, 0, 0, 40, pal, {}, rows8}},
        {"over the pixel cap", {20000, 20000, 1, 1, 0, 0, 40, pal, {}, rows8}},
        {"rows missing", {2, 3, 8, 1, 0, 0, 40, pal, {}, rows8}},
        {"JPEG inside", {2, 2, 24, 1, 4, 0, 40, {}, {}, rows8}},
        {"RLE8 on 4 bits", {2, 2, 4, 1, 1, 0, 40, pal, {}, {0, 1}}},
        {"bit fields on 8 bits", {2, 2, 8, 1, 3, 0, 40, pal, {0xE0, 0x1C, 0x3}, rows8}},
        {"mask with a gap", {1, 1, 16, 1, 3, 0, 40, {}, {0xF00F, 0x0F00, 0x00F0}, {0, 0, 0, 0}}},
        {"masks overlap", {1, 1, 16, 1, 3, 0, 40, {}, {0xFF00, 0x0FF0, 0x000F}, {0, 0, 0, 0}}},
        {"16-bit mask beyond 16 bits", {1, 1, 16, 1, 3, 0, 40, {}, {0xFF0000, 0xFF00, 0xFF}, {0, 0, 0, 0}}},
        {"header size 20", {2, 2, 8, 1, 0, 0, 20, pal, {}, rows8}},
        {"top-down RLE", {2, -2, 8, 1, 1, 0, 40, pal, {}, {0, 1}}},
        {"RLE delta past the row end", {3, 2, 8, 1, 1, 0, 40, pal, {}, {0, 2, 4, 0, 0, 1}}},
        {"RLE delta below the picture", {3, 2, 8, 1, 1, 0, 40, pal, {}, {0, 2, 0, 3, 0, 1}}},
        {"RLE pixels after the last row", {2, 1, 8, 1, 1, 0, 40, pal, {}, {2, 1, 0, 0, 1, 1, 0, 1}}},
        {"RLE data ends early", {2, 2, 8, 1, 1, 0, 40, pal, {}, {2, 1, 0, 0}}},
        {"RLE absolute run cut", {4, 1, 8, 1, 1, 0, 40, pal, {}, {0, 4, 1, 1}}},
    };
    // Each case breaks one rule, and every one must give the same refusal message. The name is
    // added to the failure output.
    for (const auto& [name, layout] : cases) EXPECT_EQ(LoadError(MakeBmp(layout)), "Bitmap image is not valid") << name;

    // Not a bitmap at all: a PNG, an empty file, a bare signature.
    const Bytes png = ReadFile(Data("ref/pal8.png"));
    // A PNG, an empty vector and the bare two-byte signature are all refused with the same
    // message.
    for (const Bytes& file : {png, Bytes{}, Bytes{'B', 'M'}}) EXPECT_EQ(LoadError(file), "Bitmap image is not valid");
}

// Damaged copies of good files: load or fail with "Bitmap image is not
// valid", never anything else.
TEST(BmpReader, DamagedFilesFailCleanly) {
    // A fixed seed makes every run try the same damaged files.
    std::mt19937 rng(5);
    int loaded = 0, failed = 0;
    for (const char* name : {"g/pal4rle.bmp", "g/pal8rle.bmp", "g/rgb16-565.bmp", "g/pal8os2.bmp", "g/pal1.bmp",
                             "g/rgb32bf.bmp", "g/pal8v5.bmp"}) {
        const Bytes original = ReadFile(Data(name));
        for (int i = 0; i < 150; ++i) {
            Bytes f = original;
            // Every third copy is also cut to a random length shorter than the original, possibly
            // to nothing.
            if (i % 3 == 0) f.resize(rng() % f.size());
            for (int k = 0; k < 3; ++k) {
                // An empty file has no byte to change and would make the modulo divide by zero.
                if (f.empty()) break;
                // Half the changes fall within the first 160 bytes, where the headers and palette
                // lie; the rest land anywhere in the file.
                const size_t at = (rng() % 2) ? rng() % std::min<size_t>(f.size(), 160) : rng() % f.size();
                f[at] = static_cast<uint8_t>(rng());
            }
            // Empty text means the copy loaded.
            const std::string e = LoadError(f);
            if (e.empty()) {
                ++loaded;
            } else {
                ++failed;
                // Any other message, including a wrong exception type, fails the test.
                EXPECT_EQ(e, "Bitmap image is not valid") << name;
            }
        }
    }
    // Both outcomes must occur, so the damage is known to reach both the refusal path and the
    // reading path.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(failed, 0);
}

TEST(BmpReader, IsTheRegisteredBitmapDecoder) {
    // BitmapClass must return the very TBitmap::Class object, named TBitmap and derived from
    // TGraphic.
    EXPECT_EQ(&BitmapClass(), &TBitmap::Class);
    EXPECT_STREQ(BitmapClass().Name, "TBitmap");
    EXPECT_TRUE(BitmapClass().InheritsFrom(TGraphic::Class));
}

}  // namespace
}  // namespace velorin
