// SPDX-License-Identifier: GPL-2.0-or-later
// Metafiles: validation, the picture size from the header, and a drawing
// that resembles the reference render.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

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

// A picture stretched over a box of kCells x kCells grey cell means, as a
// viewer's thumbnail would show it.
constexpr int kCells = 48;
template <typename Grey>
std::vector<double> GreyCells(int width, int height, Grey grey) {
    std::vector<double> cells(kCells * kCells);
    for (int cy = 0; cy < kCells; ++cy)
        for (int cx = 0; cx < kCells; ++cx) {
            double sum = 0;
            int n = 0;
            for (int y = cy * height / kCells; y < std::max((cy + 1) * height / kCells, cy * height / kCells + 1); ++y)
                for (int x = cx * width / kCells; x < std::max((cx + 1) * width / kCells, cx * width / kCells + 1);
                     ++x, ++n)
                    sum += grey(x, y);
            cells[cy * kCells + cx] = sum / n;
        }
    return cells;
}
std::vector<double> GreyCells(const TFastDIB& dib) {
    return GreyCells(dib.Width(), dib.Height(), [&dib](int x, int y) {
        const TPixelBGR p = At(dib, x, y);
        return (p.r * 299 + p.g * 587 + p.b * 114) / 1000.0;
    });
}
std::vector<double> GreyCells(const TRgba& ref) {
    return GreyCells(ref.Width, ref.Height, [&ref](int x, int y) {
        const uint8_t* p = &ref.Pixels[(static_cast<size_t>(y) * ref.Width + x) * 4];
        const double a = p[3] / 255.0;  // over white paper
        return ((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000.0) * a + 255 * (1 - a);
    });
}

// How alike two drawings look: the mean grey difference of their cells, and
// the share of inked cells of each that lie within a cell of ink in the other.
struct TResemblance {
    double Mean = 0, Overlap = 0;
};
TResemblance Resemblance(const std::vector<double>& a, const std::vector<double>& b) {
    TResemblance r;
    // Means over 3 x 3 cells, so that a cell of placement or scale in a
    // small, busy drawing does not count as a different drawing.
    const auto soft = [](const std::vector<double>& c, int x, int y) {
        double sum = 0;
        int n = 0;
        for (int ny = std::max(0, y - 1); ny <= std::min(kCells - 1, y + 1); ++ny)
            for (int nx = std::max(0, x - 1); nx <= std::min(kCells - 1, x + 1); ++nx, ++n) sum += c[ny * kCells + nx];
        return sum / n;
    };
    for (int y = 0; y < kCells; ++y)
        for (int x = 0; x < kCells; ++x) r.Mean += std::abs(soft(a, x, y) - soft(b, x, y)) / (kCells * kCells);
    const auto covered = [](const std::vector<double>& from, const std::vector<double>& to) {
        constexpr double kInk = 200;
        int inked = 0, near = 0;
        for (int y = 0; y < kCells; ++y)
            for (int x = 0; x < kCells; ++x) {
                if (from[y * kCells + x] >= kInk) continue;
                ++inked;
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        found = nx >= 0 && ny >= 0 && nx < kCells && ny < kCells && to[ny * kCells + nx] < kInk;
                    }
                near += found;
            }
        return inked ? static_cast<double>(near) / inked : 1.0;
    };
    r.Overlap = std::min(covered(a, b), covered(b, a));
    return r;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
}

// One WMF record: size in words, function, parameter words.
std::vector<uint8_t> WmfRecord(uint16_t function, std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> r;
    Put32(r, static_cast<uint32_t>(3 + words.size()));
    Put16(r, function);
    for (uint16_t w : words) Put16(r, w);
    return r;
}

// Placeable header (checksum over its first 10 words unless told otherwise),
// the standard header, the given records and the end record.
std::vector<uint8_t> Wmf(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t inch, int checksumDelta = 0,
                         const std::vector<std::vector<uint8_t>>& records = {}) {
    std::vector<uint8_t> f;
    Put32(f, 0x9AC6CDD7);
    Put16(f, 0);
    for (int16_t v : {left, top, right, bottom}) Put16(f, static_cast<uint16_t>(v));
    Put16(f, inch);
    Put32(f, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(f[i] | (f[i + 1] << 8));
    Put16(f, static_cast<uint16_t>(sum + checksumDelta));
    std::vector<uint8_t> body;
    uint32_t largest = 3;
    for (const auto& r : records) {
        body.insert(body.end(), r.begin(), r.end());
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(r.size() / 2));
    }
    // Standard header: type 1, 9 words, version 0x300, size, objects, max record, 0.
    for (uint32_t w : {1u, 9u, 0x300u}) Put16(f, w);
    Put32(f, static_cast<uint32_t>(9 + body.size() / 2 + 3));
    Put16(f, 4);
    Put32(f, largest);
    Put16(f, 0);
    f.insert(f.end(), body.begin(), body.end());
    Put32(f, 3);  // end record: 3 words, function 0
    Put16(f, 0);
    return f;
}

std::vector<uint8_t> EmfRecord(uint32_t type, std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> r;
    Put32(r, type);
    Put32(r, static_cast<uint32_t>(8 + 4 * values.size()));
    for (uint32_t v : values) Put32(r, v);
    return r;
}

struct TEmfHeader {
    uint32_t Type = 1, Signature = 0x464D4520;
    int32_t Bounds[4] = {0, 0, 100, 100};        // device units
    int32_t Device[4] = {1920, 1080, 508, 286};  // pixels and millimetres of the reference device
    uint32_t Size = 0;                           // 0: as large as the fields and description need
    bool PixelFormat = false;                    // the 20 bytes of pixel format and micrometre size
    std::u16string Description;
    uint32_t DescriptionAt = 0;  // 0: right after the fields
};

TEmfHeader Header(uint32_t type, uint32_t signature, uint32_t size) {
    TEmfHeader h;
    h.Type = type, h.Signature = signature, h.Size = size;
    return h;
}

// EMR_HEADER with the given frame in 0.01 mm, the records, then EMR_EOF.
std::vector<uint8_t> Emf(int32_t left, int32_t top, int32_t right, int32_t bottom, const TEmfHeader& h = {},
                         const std::vector<std::vector<uint8_t>>& records = {}) {
    std::vector<uint8_t> f;
    const uint32_t fields = h.PixelFormat ? 108 : 88;
    const uint32_t descriptionAt = h.Description.empty() ? 0 : (h.DescriptionAt ? h.DescriptionAt : fields);
    const uint32_t end =
        descriptionAt ? (descriptionAt + 2 * static_cast<uint32_t>(h.Description.size()) + 3) / 4 * 4 : fields;
    const uint32_t layout = std::max(fields, end), size = h.Size ? h.Size : layout;
    Put32(f, h.Type);
    Put32(f, size);
    for (int32_t v : h.Bounds) Put32(f, static_cast<uint32_t>(v));
    for (int32_t v : {left, top, right, bottom}) Put32(f, static_cast<uint32_t>(v));
    Put32(f, h.Signature);
    Put32(f, 0x10000);
    Put32(f, 0);  // bytes, set below
    Put32(f, static_cast<uint32_t>(2 + records.size()));
    Put16(f, 4);  // handles
    Put16(f, 0);
    Put32(f, static_cast<uint32_t>(h.Description.size()));
    Put32(f, descriptionAt);
    Put32(f, 0);  // palette entries
    for (int32_t v : h.Device) Put32(f, static_cast<uint32_t>(v));
    if (h.PixelFormat)
        for (uint32_t v :
             {0u, 0u, 0u, static_cast<uint32_t>(h.Device[2] * 1000), static_cast<uint32_t>(h.Device[3] * 1000)})
            Put32(f, v);
    f.resize(layout, 0);
    for (size_t i = 0; i < h.Description.size() && descriptionAt + 2 * i + 1 < f.size(); ++i) {
        f[descriptionAt + 2 * i] = static_cast<uint8_t>(h.Description[i]);
        f[descriptionAt + 2 * i + 1] = static_cast<uint8_t>(h.Description[i] >> 8);
    }
    for (const auto& r : records) f.insert(f.end(), r.begin(), r.end());
    for (uint32_t v : {14u, 20u, 0u, 0u, 20u}) Put32(f, v);  // EMR_EOF
    const uint32_t bytes = static_cast<uint32_t>(f.size());
    for (int i = 0; i < 4; ++i) f[48 + i] = static_cast<uint8_t>(bytes >> (8 * i));
    return f;
}

// Share of the picture's pixels that are pure white paper.
double WhiteShare(const TFastDIB& dib) {
    size_t white = 0;
    for (int y = 0; y < dib.Height(); ++y)
        for (int x = 0; x < dib.Width(); ++x) white += At(dib, x, y) == TPixelBGR{255, 255, 255};
    return static_cast<double>(white) / (static_cast<double>(dib.Width()) * dib.Height());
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
        {"enhanced, bad signature", Emf(0, 0, 100, 100, Header(1, 0x464D4521, 88))},
        {"enhanced, first record not a header", Emf(0, 0, 100, 100, Header(2, 0x464D4520, 88))},
        {"enhanced, header record too small", Emf(0, 0, 100, 100, Header(1, 0x464D4520, 84))},
        {"enhanced, header record past the end", Emf(0, 0, 100, 100, Header(1, 0x464D4520, 4096))},
        {"enhanced, header cut short", std::vector<uint8_t>(emf.begin(), emf.begin() + 60)},
        {"enhanced, empty frame", Emf(0, 0, 0, 100)},
    };
    for (const TCase& c : cases) EXPECT_EQ(Message(c.Bytes), invalid) << c.Name;
}

// A frame too large to draw is refused as such, naming the size and the limit.
TEST(Metafile, HugeFramesAreRefusedAsTooLarge) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message;
    };
    const TCase cases[] = {
        {"enhanced, 3.2 m x 4.1 m", Emf(0, 0, 320000, 410000),
         "Metafile is too large to draw: 12094 x 15496 pixels at 96 dpi, at most 8192 x 8192"},
        {"placeable, 65535 inches", Wmf(-32768, -32768, 32767, 32767, 1),
         "Metafile is too large to draw: 6291360 x 6291360 pixels at 96 dpi, at most 8192 x 8192"},
        {"enhanced, absurd frame", Emf(0, 0, 2000000000, 2000000000),
         "Metafile is too large to draw: 75590551 x 75590551 pixels at 96 dpi, at most 8192 x 8192"},
    };
    for (const TCase& c : cases) EXPECT_EQ(Message(c.Bytes), c.Message) << c.Name;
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
// render, on white paper whatever the buffer held before.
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
        for (const uint8_t background : {0, 255}) {
            const auto dib = Render(*g, background);
            // The renderers' anti-aliasing and a pixel of placement differ at the rim.
            const auto [mean, worst] = CellDifference(*dib, ref, 8);
            EXPECT_LT(mean, 8.0);
            EXPECT_LT(worst, 80.0);
            EXPECT_EQ(At(*dib, g->Width() / 2, g->Height() / 2), (TPixelBGR{0, 0, 255}));
            EXPECT_EQ(At(*dib, 0, 0), (TPixelBGR{255, 255, 255}));
            EXPECT_EQ(At(*dib, g->Width() - 1, g->Height() - 1), (TPixelBGR{255, 255, 255}));
        }
    }
}

// Clip-art, a formula and charts from the libwmf and libemf2svg examples
// against the drawings that libwmf's wmf2gd and emf2svg-conv with
// rsvg-convert make of them (tests/data/metafile/README.md).
TEST(Metafile, ExamplesResembleIndependentRenders) {
    for (const char* name :
         {"arrow01.wmf", "2doorvan.wmf", "formula2.wmf", "test-012.emf", "test-132.emf", "test-124.emf"}) {
        SCOPED_TRACE(name);
        const TRgba ref = ReadPng(kData + name + ".ref.png");
        ASSERT_GT(ref.Width, 0);
        const auto g = Decode(ReadFile(kData + name));
        const TResemblance r = Resemblance(GreyCells(*Render(*g, 0)), GreyCells(ref));
        // Measured: means of 0.5 to 14.3 and overlaps of 0.99 or more here
        // (placement by frame against the tools' own); over a black buffer,
        // with filled polylines or a misread header, means of 112 to 243.
        EXPECT_LT(r.Mean, 24.0);
        EXPECT_GT(r.Overlap, 0.85);
    }
}

TEST(Metafile, EmptyDrawingIsBlankPaper) {
    for (const auto& bytes : {Wmf(0, 0, 1000, 1000, 1000), Emf(0, 0, 2540, 2540)})
        EXPECT_EQ(WhiteShare(*Render(*Decode(bytes), 0)), 1.0);
}

// A drawing made only of EMF+ records (inside comments) is refused with a
// message that says so, rather than drawn as blank paper: no renderer here
// draws EMF+. A file that also draws with EMF records is drawn as before.
TEST(Metafile, EmfPlusOnlyDrawingIsRefused) {
    const std::string refusal = "EMF+ drawings are not supported: the file has no EMF records to draw";
    EXPECT_EQ(Message(ReadFile(kData + "emfplus-only.emf")), refusal);  // libemf2svg's test-038.emf

    // EMR_COMMENT holding EMF+ records: a header and a clear to red.
    const auto emfPlus = EmfRecord(70, {48, 0x2B464D45, 0x00014001, 28, 16, 0xDBC01002, 0, 96, 96,  // header
                                        0x00004009, 16, 4, 0xFFFF0000});                            // clear
    const auto rectangle = EmfRecord(43, {24, 24, 72, 72});
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> records;
        std::string message;
    } cases[] = {
        {"EMF+ only", {emfPlus}, refusal},
        {"EMF+ and state records", {EmfRecord(33, {}), emfPlus, EmfRecord(34, {1})}, refusal},
        {"EMF+ and an EMF rectangle", {emfPlus, rectangle}, "(loaded)"},
        {"no records at all", {}, "(loaded)"},  // an empty drawing is blank paper
    };
    for (const auto& c : cases) EXPECT_EQ(Message(Emf(0, 0, 2540, 2540, {}, c.records)), c.message) << c.name;
}

// A solid red rectangle over the middle half of a one-inch frame, recorded on
// a 96 dpi device, in headers of every layout. The header's device bounds
// claim only the rectangle, as recorders write them; the frame decides.
TEST(Metafile, EnhancedDrawingIsPlacedByItsFrame) {
    const std::vector<std::vector<uint8_t>> records = {
        EmfRecord(38, {1, 5, 0, 0, 0}),      // CREATEPEN 1: null pen
        EmfRecord(37, {1}),                  // SELECTOBJECT
        EmfRecord(39, {2, 0, 0x0000FF, 0}),  // CREATEBRUSHINDIRECT 2: solid red
        EmfRecord(37, {2}),                  // SELECTOBJECT
        EmfRecord(43, {24, 24, 72, 72}),     // RECTANGLE, device units
    };
    struct TCase {
        const char* Name;
        TEmfHeader Header;
    };
    const int32_t device[4] = {960, 960, 254, 254};
    const std::u16string text = u"Velorin test";
    std::vector<TCase> cases(4);
    cases[0].Name = "88-byte header";
    cases[1].Name = "description right after the 88 bytes";
    cases[1].Header.Description = text;
    cases[2].Name = "pixel format fields, then the description";
    cases[2].Header.PixelFormat = true;
    cases[2].Header.Description = text;
    cases[3].Name = "pixel format fields, no description";
    cases[3].Header.PixelFormat = true;
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::copy(device, device + 4, c.Header.Device);
        for (int i = 0; i < 4; ++i) c.Header.Bounds[i] = i < 2 ? 24 : 71;
        const auto bytes = Emf(0, 0, 2540, 2540, c.Header, records);
        ASSERT_EQ(Message(bytes), "(loaded)");
        const auto g = Decode(bytes);
        ASSERT_EQ(g->Width(), 96);
        const auto dib = Render(*g, 0);
        const TPixelBGR red{0, 0, 255}, white{255, 255, 255};
        int first = -1, last = -1;
        for (int x = 0; x < 96; ++x)
            if (At(*dib, x, 48) == red) last = x, first = first < 0 ? x : first;
        EXPECT_NEAR(first, 24, 1);
        EXPECT_NEAR(last, 71, 1);
        for (const auto& [x, y] : {std::pair{4, 4}, {90, 90}, {48, 10}, {10, 48}}) EXPECT_EQ(At(*dib, x, y), white);
        EXPECT_EQ(At(*dib, 48, 30), red);
    }
}

// An open three-point line drawn with a green brush selected stays a line; a
// polygon with the same points is filled with the brush.
TEST(Metafile, WmfLinesAreStrokedAndPolygonsFilled) {
    const auto picture = [](uint16_t function) {
        return Wmf(0, 0, 1000, 1000, 1000, 0,
                   {WmfRecord(0x020B, {0, 0}),             // SETWINDOWORG
                    WmfRecord(0x020C, {1000, 1000}),       // SETWINDOWEXT
                    WmfRecord(0x02FC, {0, 0xFF00, 0, 0}),  // CREATEBRUSHINDIRECT: solid green
                    WmfRecord(0x012D, {0}),                // SELECTOBJECT
                    WmfRecord(0x02FA, {0, 10, 0, 0, 0}),   // CREATEPENINDIRECT: solid black, 10 units
                    WmfRecord(0x012D, {1}),                // SELECTOBJECT
                    WmfRecord(function, {3, 100, 900, 500, 100, 900, 900})});
    };
    const auto line = Render(*Decode(picture(0x0325)), 0);     // POLYLINE
    const auto polygon = Render(*Decode(picture(0x0324)), 0);  // POLYGON
    const TPixelBGR green{0, 255, 0}, white{255, 255, 255};
    EXPECT_EQ(At(*line, 48, 62), white);
    EXPECT_EQ(At(*polygon, 48, 62), green);
    EXPECT_GT(WhiteShare(*line), 0.8);
    EXPECT_LT(WhiteShare(*line), 1.0);
    EXPECT_LT(WhiteShare(*polygon), 0.7);
}

// A file whose records the renderer refuses while drawing is an error with a
// message, not a blank picture.
TEST(Metafile, AFailedDrawingIsAnError) {
    const auto bytes = Wmf(0, 0, 1000, 1000, 1000, 0,
                           {WmfRecord(0x0103, {8}),           // SETMAPMODE anisotropic
                            WmfRecord(0x020C, {0, 0}),        // SETWINDOWEXT 0 x 0
                            WmfRecord(0x0213, {500, 500})});  // LINETO
    const auto g = Decode(bytes);
    try {
        Render(*g, 0);
        ADD_FAILURE() << "drawn without an error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Metafile could not be drawn: ", 0), 0u) << e.what();
    }
}

}  // namespace
