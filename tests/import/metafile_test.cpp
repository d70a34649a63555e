// Metafiles: validation, the picture size from the header, and a drawing
// that resembles the reference render.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"
#include "DecodeTestSupport.h"

using namespace velorin;
namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(VELORIN_TEST_DATA) + "/metafile/";

using namespace velorin::testsupport;

std::unique_ptr<TGraphic> Decode(const std::vector<uint8_t>& bytes) { return DecodeAs(MetafileClass(), bytes); }
std::string Message(const std::vector<uint8_t>& bytes) { return DecodeMessage(MetafileClass(), bytes); }

// Both pictures reduced to a grid of cell means; returns the mean and the
// largest channel difference over the cells.
std::pair<double, double> CellDifference(const TFastDIB& dib, const TRgba& ref, int grid) {
    double worst = 0, total = 0;
    for (int cy = 0; cy < grid; ++cy)
        for (int cx = 0; cx < grid; ++cx) {
            double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            int na = 0, nb = 0;
            for (int y = cy * dib.Height() / grid; y < (cy + 1) * dib.Height() / grid; ++y)
                for (int x = cx * dib.Width() / grid; x < (cx + 1) * dib.Width() / grid; ++x, ++na) {
                    const TPixelBGR p = At(dib, x, y);
                    a[0] += p.r, a[1] += p.g, a[2] += p.b;
                }
            for (int y = cy * ref.Height / grid; y < (cy + 1) * ref.Height / grid; ++y)
                for (int x = cx * ref.Width / grid; x < (cx + 1) * ref.Width / grid; ++x, ++nb)
                    for (int c = 0; c < 3; ++c) b[c] += ref.Pixels[(static_cast<size_t>(y) * ref.Width + x) * 4 + c];
            for (int c = 0; c < 3; ++c) {
                const double d = std::abs(a[c] / na - b[c] / nb);
                worst = std::max(worst, d);
                total += d;
            }
        }
    return {total / (grid * grid * 3), worst};
}

void Put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
}

// Placeable header (checksum over its first 10 words unless told otherwise),
// the standard header and the end record.
std::vector<uint8_t> Wmf(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t inch, int checksumDelta = 0) {
    std::vector<uint8_t> f;
    Put32(f, 0x9AC6CDD7);
    Put16(f, 0);
    for (int16_t v : {left, top, right, bottom}) Put16(f, static_cast<uint16_t>(v));
    Put16(f, inch);
    Put32(f, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(f[i] | (f[i + 1] << 8));
    Put16(f, static_cast<uint16_t>(sum + checksumDelta));
    // Standard header: type 1, 9 words, version 0x300, size, objects, max record, 0.
    for (uint32_t w : {1u, 9u, 0x300u}) Put16(f, w);
    Put32(f, 12);
    Put16(f, 0);
    Put32(f, 3);
    Put16(f, 0);
    Put32(f, 3);  // end record: 3 words, function 0
    Put16(f, 0);
    return f;
}

// EMR_HEADER (88 bytes) with the given frame in 0.01 mm, then EMR_EOF.
std::vector<uint8_t> Emf(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t signature = 0x464D4520,
                         uint32_t type = 1, uint32_t headerSize = 88) {
    std::vector<uint8_t> f;
    Put32(f, type);
    Put32(f, headerSize);
    for (int32_t v : {0, 0, 100, 100}) Put32(f, static_cast<uint32_t>(v));  // bounds, device units
    for (int32_t v : {left, top, right, bottom}) Put32(f, static_cast<uint32_t>(v));
    Put32(f, signature);
    Put32(f, 0x10000);
    Put32(f, 88 + 20);  // bytes
    Put32(f, 2);        // records
    Put16(f, 1);        // handles
    Put16(f, 0);
    Put32(f, 0);  // description
    Put32(f, 0);
    Put32(f, 0);  // palette entries
    for (int32_t v : {1920, 1080, 508, 286}) Put32(f, static_cast<uint32_t>(v));  // device px and mm
    for (uint32_t v : {14u, 20u, 0u, 0u, 20u}) Put32(f, v);                    // EMR_EOF
    return f;
}

TEST(Metafile, SizeFromTheHeaderAtScreenResolution) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Width, Height;
    };
    const std::vector<TCase> cases = {
        {"placeable, 1000 units per inch", Wmf(0, 0, 1000, 500, 1000), 96, 48},
        {"placeable, negative origin", Wmf(-100, -50, 100, 50, 1000), 19, 10},  // 19.2, 9.6
        {"placeable, twips", Wmf(0, 0, 1440, 720, 1440), 96, 48},
        {"enhanced, one inch by half", Emf(0, 0, 2540, 1270), 96, 48},
        {"enhanced, offset frame", Emf(-1000, 500, 1540, 1770), 96, 48},
        {"drawing.wmf", ReadFile(kData + "drawing.wmf"), 110, 110},  // 1369 units at 1200 per inch
        {"drawing.emf", ReadFile(kData + "drawing.emf"), 110, 110},  // 28.99 mm
    };
    for (const TCase& c : cases) {
        const auto g = Decode(c.Bytes);
        EXPECT_EQ(g->Width(), c.Width) << c.Name;
        EXPECT_EQ(g->Height(), c.Height) << c.Name;
        EXPECT_EQ(g->PixelSource(), nullptr) << c.Name;
    }
}

TEST(Metafile, InvalidFilesAreRefused) {
    const std::string invalid = "Metafile is not valid";
    const std::vector<uint8_t> wmf = Wmf(0, 0, 10, 10, 96), emf = Emf(0, 0, 10, 10);
    const std::vector<uint8_t> plainWmf(wmf.begin() + 22, wmf.end());
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    const std::vector<TCase> cases = {
        {"empty", {}},
        {"placeable header cut short", std::vector<uint8_t>(wmf.begin(), wmf.begin() + 21)},
        {"placeable, bad checksum", Wmf(0, 0, 10, 10, 96, 1)},
        {"metafile without placeable header", plainWmf},
        {"placeable, 0 units per inch", Wmf(0, 0, 10, 10, 0)},
        {"placeable, empty box", Wmf(5, 5, 5, 20, 96)},
        {"placeable, inverted box", Wmf(0, 10, 10, 0, 96)},
        {"placeable, absurd size", Wmf(-32768, -32768, 32767, 32767, 1)},
        {"enhanced, bad signature", Emf(0, 0, 100, 100, 0x464D4521)},
        {"enhanced, first record not a header", Emf(0, 0, 100, 100, 0x464D4520, 2)},
        {"enhanced, header record too small", Emf(0, 0, 100, 100, 0x464D4520, 1, 84)},
        {"enhanced, header record past the end", Emf(0, 0, 100, 100, 0x464D4520, 1, 4096)},
        {"enhanced, header cut short", std::vector<uint8_t>(emf.begin(), emf.begin() + 60)},
        {"enhanced, empty frame", Emf(0, 0, 0, 100)},
        {"enhanced, absurd frame", Emf(0, 0, 2000000000, 2000000000)},
    };
    for (const TCase& c : cases) EXPECT_EQ(Message(c.Bytes), invalid) << c.Name;
}

TEST(Metafile, NamesRouteToTheMetafileReader) {
    for (const char* name : {"x.WMF", "x.emf"}) {
        const fs::path path = fs::path(::testing::TempDir()) / name;
        fs::copy_file(kData + (name[2] == 'W' ? "drawing.wmf" : "drawing.emf"), path,
                      fs::copy_options::overwrite_existing);
        TPicture picture;
        LoadPictureFile(picture, path.string());
        EXPECT_EQ(&picture.Graphic()->ClassType(), &MetafileClass()) << name;
        fs::remove(path);
    }
}

// The drawing (a red disc with a black outline) comes out like the reference
// render when drawn over white, as the reference was made; over the black
// buffer of the loader the corners stay black.
TEST(Metafile, DrawingResemblesTheReference) {
    struct TCase {
        const char* File;
        const char* Reference;
    };
    for (const TCase& c : {TCase{"drawing.wmf", "drawing_wmf_ref.png"}, TCase{"drawing.emf", "drawing_emf_ref.png"}}) {
        SCOPED_TRACE(c.File);
        const TRgba ref = ReadPng(kData + c.Reference);
        ASSERT_GT(ref.Width, 0);
        const auto g = Decode(ReadFile(kData + c.File));
        const auto white = Render(*g, 255);
        // The renderers' anti-aliasing and a pixel of placement differ at the rim.
        const auto [mean, worst] = CellDifference(*white, ref, 8);
        EXPECT_LT(mean, 8.0);
        EXPECT_LT(worst, 80.0);
        const auto black = Render(*g, 0);
        const TPixelBGR centre = At(*black, g->Width() / 2, g->Height() / 2);
        EXPECT_EQ(centre, (TPixelBGR{0, 0, 255}));
        EXPECT_EQ(At(*black, 0, 0), (TPixelBGR{0, 0, 0}));
        EXPECT_EQ(At(*black, g->Width() - 1, g->Height() - 1), (TPixelBGR{0, 0, 0}));
    }
}

TEST(Metafile, EmptyDrawingLeavesTheBufferAsItWas) {
    for (const auto& bytes : {Wmf(0, 0, 1000, 1000, 1000), Emf(0, 0, 2540, 2540)}) {
        const auto dib = Render(*Decode(bytes), 0);
        for (int y = 0; y < dib->Height(); ++y)
            for (int x = 0; x < dib->Width(); ++x) ASSERT_EQ(At(*dib, x, y), (TPixelBGR{0, 0, 0}));
    }
}

}  // namespace
