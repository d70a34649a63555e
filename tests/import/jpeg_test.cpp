// SPDX-License-Identifier: GPL-2.0-or-later
// JPEG decoding: grey and colour files made with libjpeg's compressor,
// CMYK, other component counts, broken and hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

namespace velorin {
namespace {

// One file for Compress to write: the first five fields are positional, so a brace list like {37,
// 21, 3, JCS_RGB, JCS_YCbCr} gives a plain sequential file without restarts, Adobe marker or
// script, filled with Sample.
struct TJpegFixture {
    int width, height, components;
    // in is the colour space of the rows handed to libjpeg; stored is the one written into the
    // file, so RGB in and YCbCr stored makes libjpeg convert while compressing.
    J_COLOR_SPACE in, stored;
    bool adobe = false;                                // only for CMYK: write the Adobe marker
    int restartRows = 0;                               // a restart marker every so many rows
    std::vector<jpeg_scan_info> scans = {};            // a progressive script
    uint8_t (*sample)(int x, int y, int c) = nullptr;  // the test pattern when null
};

// Pixel (x, y) of the test pattern, channel c.
uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>((x * 7 + y * 3 + c * 60) & 0xFF); }

// Compress builds the file in memory and generates each row on the fly from the sample function,
// with the row about to be written as y. Quality 100 and no subsampling keep the decoded values
// within a few levels of the pattern, which the tests' tolerances rely on.
std::vector<uint8_t> Compress(const TJpegFixture& s) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // With libjpeg's standard error manager a fatal error ends the process rather than throwing,
    // so every fixture passed here has to be a valid one.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(s.width);
    c.image_height = static_cast<JDIMENSION>(s.height);
    c.input_components = s.components;
    c.in_color_space = s.in;
    // jpeg_set_defaults takes its choices from in_color_space, so it must come after it;
    // jpeg_set_colorspace then sets the stored space and num_components, which the next line loops
    // over.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, s.stored);
    // Sampling factors of 1 for every component turn off the chroma subsampling that the defaults
    // give YCbCr, so each pixel keeps its own colour.
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // TRUE keeps the quantisation values within baseline limits.
    jpeg_set_quality(&c, 100, TRUE);
    c.write_Adobe_marker = s.adobe;
    // Counted in MCU rows; with 1 x 1 sampling an MCU row is 8 pixel rows, so 1 puts a restart
    // marker after every 8 rows.
    c.restart_in_rows = s.restartRows;
    if (!s.scans.empty()) {
        // libjpeg only keeps the pointer; the vector lives in s, which outlasts the whole
        // compression.
        c.scan_info = s.scans.data();
        c.num_scans = static_cast<int>(s.scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    // One interleaved row, for example 37 x 3 = 111 bytes for the colour case.
    std::vector<uint8_t> row(static_cast<size_t>(s.width * s.components));
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < s.components; ++k)
                row[static_cast<size_t>(x * s.components + k)] =
                    (s.sample ? s.sample : Sample)(x, static_cast<int>(c.next_scanline), k);
        JSAMPROW r = row.data();
        // jpeg_write_scanlines takes an array of row pointers; one row goes in per call.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The buffer from jpeg_mem_dest belongs to the caller: it is copied out, then released with
    // free after the compressor is destroyed.
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

// The library's own decode of the file, top row first: RGB or grey.
std::vector<uint8_t> BareDecode(const std::vector<uint8_t>& jpeg, int& components) {
    // BareDecode is the reference: libjpeg's default output gives RGB for YCbCr or RGB files and
    // one channel for grey ones, and components reports which one it chose.
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    components = d.output_components;
    std::vector<uint8_t> pixels(size_t{d.output_width} * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        // Each row lands at its own offset, output_scanline x width x components, so the buffer
        // ends up top row first.
        JSAMPROW r = pixels.data() + size_t{d.output_scanline} * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

// Decode runs the loader under test on an in-memory stream; any load failure leaves as an
// exception.
std::unique_ptr<TGraphic> Decode(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<TGraphic> g = JpegGraphicClass().Create();
    TStream stream(bytes);
    g->LoadFromStream(stream);
    return g;
}

// DecodeError returns the EJPEGError message, or "(decoded)" when loading succeeds; exceptions of
// any other type pass through and fail the test.
std::string DecodeError(const std::vector<uint8_t>& bytes) {
    try {
        Decode(bytes);
    } catch (const EJPEGError& e) {
        return e.Message();
    }
    return "(decoded)";
}

// The picture in a 24-bit buffer, as the loader's caller gets it.
void Render(const TGraphic& g, TFastDIB& out) {
    out.SetSize(g.Width(), g.Height(), 24);
    g.DrawInto(out);
}
// At maps a top-down y to buffer row Height() - 1 - y, and GetPixel takes the row before the
// column; with height 21, y = 0 reads row 20.
TPixelBGR At(const TFastDIB& dib, int x, int y) { return dib.GetPixel(dib.Height() - 1 - y, x); }

TEST(Jpeg, GreyAndColourMatchTheLibrarysDecode) {
    // Grey stored as grey must give an 8-bit picture; RGB stored as YCbCr or as RGB must give 24
    // bits.
    const struct {
        TJpegFixture fixture;
        const char* kind;
        int bits;
    } cases[] = {
        {{37, 21, 1, JCS_GRAYSCALE, JCS_GRAYSCALE}, "256 shades of gray", 8},
        {{37, 21, 3, JCS_RGB, JCS_YCbCr}, "True color", 24},
        {{19, 40, 3, JCS_RGB, JCS_RGB}, "True color", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::vector<uint8_t> jpeg = Compress(c.fixture);
        auto g = Decode(jpeg);
        const auto* dib = dynamic_cast<const TDibGraphic*>(g.get());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(dib->Kind, c.kind);
        EXPECT_EQ(dib->Dib.BitCount(), c.bits);
        ASSERT_EQ(g->Width(), c.fixture.width);
        ASSERT_EQ(g->Height(), c.fixture.height);
        // The 8-bit picture must carry a grey ramp, entry i = (i, i, i), so an index is its own
        // grey level.
        if (c.bits == 8)
            for (int i = 0; i < 256; ++i) {
                const TRGBQuad& q = dib->Dib.ColorTable[i];
                ASSERT_TRUE(q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i) << i;
            }

        int components = 0;
        const std::vector<uint8_t> bare = BareDecode(jpeg, components);
        TFastDIB out;
        Render(*g, out);
        int far = 0;
        for (int y = 0; y < c.fixture.height; ++y)
            for (int x = 0; x < c.fixture.width; ++x) {
                const uint8_t* p = &bare[static_cast<size_t>((y * c.fixture.width + x) * components)];
                // libjpeg gives R, G, B while TPixelBGR is B, G, R, hence the reversed indices; a
                // grey byte fills all three.
                const TPixelBGR want = components == 1 ? TPixelBGR{p[0], p[0], p[0]} : TPixelBGR{p[2], p[1], p[0]};
                ASSERT_EQ(At(out, x, y), want) << x << "," << y;
                // and close to what was compressed (quality 100, no subsampling)
                for (int k = 0; k < components; ++k)
                    if (std::abs(p[k] - Sample(x, y, k)) > 4) ++far;
            }
        EXPECT_EQ(far, 0);
    }
}

// libjpeg's decode gives no RGB for CMYK, so the expected colours are computed from the pattern
// itself.
TEST(Jpeg, CmykIsConvertedToRgb) {
    // libjpeg cannot convert CMYK to RGB; the decoder does, with Adobe's
    // inverted storage when the Adobe marker is present.
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe);
        const TJpegFixture fixture{24, 16, 4, JCS_CMYK, JCS_CMYK, adobe};
        const std::vector<uint8_t> jpeg = Compress(fixture);
        auto g = Decode(jpeg);
        EXPECT_EQ(dynamic_cast<const TDibGraphic&>(*g).Kind, "True color");
        TFastDIB out;
        Render(*g, out);
        int far = 0;
        for (int y = 0; y < fixture.height; ++y)
            for (int x = 0; x < fixture.width; ++x) {
                const int k = Sample(x, y, 3);
                // With the Adobe marker the stored ink and k act as brightness, so 200 with k =
                // 100 gives 200 x 100 / 255 = 78; without it both are inverted: 55 x 155 / 255 =
                // 33.
                const auto light = [&](int ink) { return adobe ? ink * k / 255 : (255 - ink) * (255 - k) / 255; };
                const TPixelBGR p = At(out, x, y);
                // A tolerance of 6 per channel allows for JPEG loss and for rounding in the
                // conversion.
                if (std::abs(p.r - light(Sample(x, y, 0))) > 6 || std::abs(p.g - light(Sample(x, y, 1))) > 6 ||
                    std::abs(p.b - light(Sample(x, y, 2))) > 6)
                    ++far;
            }
        EXPECT_EQ(far, 0);
    }
}

TEST(Jpeg, OtherComponentCountsFail) {
    // Two components in an unknown colour space are refused, and the count appears at the end of
    // the message.
    EXPECT_EQ(DecodeError(Compress({16, 16, 2, JCS_UNKNOWN, JCS_UNKNOWN})), "Invalid number of samples !, 2");
}

TEST(Jpeg, BrokenFilesFailWithTheLibrarysMessage) {
    const std::vector<uint8_t> jpeg = Compress({64, 48, 3, JCS_RGB, JCS_YCbCr});
    // Empty input and a PNG signature are caught before any data is decoded.
    EXPECT_EQ(DecodeError({}), "Empty input file");
    EXPECT_EQ(DecodeError({0x89, 'P', 'N', 'G', 0, 0, 0, 0}), "Not a JPEG file: starts with 0x89 0x50");
    // Cut inside the headers.
    EXPECT_EQ(DecodeError(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 100)), "Premature end of JPEG file");
    // Every cut is refused with a message, wherever it falls.
    for (size_t cut = 0; cut < jpeg.size(); cut += 61)
        EXPECT_THROW(Decode(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(cut))), EJPEGError)
            << cut;
}

// Where the first scan's entropy-coded data begins.
size_t ScanData(const std::vector<uint8_t>& jpeg) {
    // The scan starts at 2, past SOI. The two bytes after FF DA give the SOS length, which counts
    // its own two bytes, so SOS at 600 with length 12 puts the data at 614.
    for (size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    // Returning the size makes a caller's cut at this position keep the whole file.
    ADD_FAILURE() << "no SOS";
    return jpeg.size();
}

// Parts of the picture missing or damaged: libjpeg only warns and would fill
// them with grey or garbage. The file is refused in the library's words, as
// a PNG cut short is.
TEST(Jpeg, MissingOrDamagedPictureDataIsRefused) {
    const TJpegFixture baseline{64, 64, 3, JCS_RGB, JCS_YCbCr};
    TJpegFixture progressive = baseline;
    // Each entry is components in scan, component indices, Ss, Se, Ah and Al: the DC of all three
    // first, then coefficients 1 to 63 of each component alone, without successive approximation.
    progressive.scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0},
                         {1, {0, 0, 0, 0}, 1, 63, 0, 0},
                         {1, {1, 0, 0, 0}, 1, 63, 0, 0},
                         {1, {2, 0, 0, 0}, 1, 63, 0, 0}};
    TJpegFixture restarts = baseline;
    // A restart marker after every MCU row, so the scan holds RST0, RST1 and so on.
    restarts.restartRows = 1;
    const std::vector<uint8_t> whole = Compress(baseline);
    // middle lies halfway between the start of the scan data and the two EOI bytes.
    const size_t data = ScanData(whole), middle = data + (whole.size() - 2 - data) / 2;
    // The file is taken by value, so each case cuts its own copy.
    const auto cut = [](std::vector<uint8_t> jpeg, size_t size) {
        jpeg.resize(size);
        return jpeg;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {"cut at half", cut(whole, whole.size() / 2), "Premature end of JPEG file"},
        {"progressive, cut at half", cut(Compress(progressive), Compress(progressive).size() / 2),
         "Premature end of JPEG file"},
        {"without its end marker", cut(whole, whole.size() - 2), "Premature end of JPEG file"},
        {"scan ends early",
         [&] {
             std::vector<uint8_t> b = cut(whole, middle);
             // An EOI after the cut ends the file properly, while the scan still runs out of data
             // before its last block.
             b.insert(b.end(), {0xFF, 0xD9});
             return b;
         }(),
         "Corrupt JPEG data: premature end of data segment"},
        {"scan data overwritten",
         [&] {
             // 0xFF 0x00 is a data byte of all ones: no Huffman table has a code of sixteen
             // ones. (Near the end of the data, where libjpeg-turbo checks every code.)
             std::vector<uint8_t> b = whole;
             const size_t from = whole.size() - 2 - 100;
             // Twenty FF 00 pairs from 100 bytes before EOI: i stops at from + 38 because i + 1
             // must stay below from + 40.
             for (size_t i = from; i + 1 < from + 40; i += 2) b[i] = 0xFF, b[i + 1] = 0;
             return b;
         }(),
         "Corrupt JPEG data: bad Huffman code"},
        {"restart marker out of turn",
         [&] {
             std::vector<uint8_t> b = Compress(restarts);
             // Only the first RST0 after the scan start is renamed RST3, so the decoder meets RST3
             // where RST0 is due.
             for (size_t i = ScanData(b); i + 1 < b.size(); ++i)
                 if (b[i] == 0xFF && b[i + 1] == 0xD0) {
                     b[i + 1] = 0xD3;
                     break;
                 }
             return b;
         }(),
         "Corrupt JPEG data: found marker 0xd3 instead of RST0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeError(c.file), c.message);
    }
}

// Bytes before a marker are only odd: some writers pad before the end marker.
// The picture is whole and decodes as without them.
TEST(Jpeg, BytesBeforeTheEndMarkerOnlyWarn) {
    const TJpegFixture fixture{40, 24, 3, JCS_RGB, JCS_YCbCr};
    const std::vector<uint8_t> whole = Compress(fixture);
    std::vector<uint8_t> padded = whole;
    // Three zero bytes go in just before FF D9, so every scan byte stays in place.
    padded.insert(padded.end() - 2, {0, 0, 0});
    TFastDIB plain, odd;
    Render(*Decode(whole), plain);
    Render(*Decode(padded), odd);
    for (int y = 0; y < fixture.height; ++y)
        for (int x = 0; x < fixture.width; ++x) ASSERT_EQ(At(odd, x, y), At(plain, x, y)) << x << "," << y;
}

// Sets the dimensions in the first SOF marker.
std::vector<uint8_t> WithSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // WithSize finds the first SOF0 or SOF2. After FF Cx come the length (2 bytes), the precision
    // (1), then height and width, both big-endian, at i + 5 and i + 7; the bound i + 9 keeps i + 8
    // inside the file.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    ADD_FAILURE() << "no SOF";
    return jpeg;
}

// Every bit of every coefficient in its own scan, component by component.
std::vector<jpeg_scan_info> ScanPerBit() {
    // Eleven DC scans for all three components go from Al 10 down to 0, each later one refining
    // with Ah = Al + 1. Then each component gets 11 such scans for each of coefficients 1 to 63:
    // 11 + 3 x 63 x 11 = 2090 scans.
    std::vector<jpeg_scan_info> scans;
    for (int al = 10; al >= 0; --al) scans.push_back({3, {0, 1, 2, 0}, 0, 0, al == 10 ? 0 : al + 1, al});
    for (int comp = 0; comp < 3; ++comp)
        for (int k = 1; k < 64; ++k)
            for (int al = 10; al >= 0; --al) scans.push_back({1, {comp, 0, 0, 0}, k, k, al == 10 ? 0 : al + 1, al});
    return scans;
}

TEST(Jpeg, ProgressiveFilesDecodeButEndlessScanChainsStop) {
    TJpegFixture fixture{16, 16, 3, JCS_RGB, JCS_YCbCr};
    // Five scans: the DC at Al 1, the AC of each component, then a DC refinement from Ah 1 to Al
    // 0.
    fixture.scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 1},
                     {1, {0, 0, 0, 0}, 1, 63, 0, 0},
                     {1, {1, 0, 0, 0}, 1, 63, 0, 0},
                     {1, {2, 0, 0, 0}, 1, 63, 0, 0},
                     {3, {0, 1, 2, 0}, 0, 0, 1, 0}};
    const std::vector<uint8_t> progressive = Compress(fixture);
    auto g = Decode(progressive);
    int components = 0;
    const std::vector<uint8_t> bare = BareDecode(progressive, components);
    TFastDIB out;
    Render(*g, out);
    // Pixel (5, 9) starts at byte (9 x 16 + 5) x 3 = 447 of the reference, reversed into B, G, R.
    EXPECT_EQ(At(out, 5, 9),
              (TPixelBGR{bare[(9 * 16 + 5) * 3 + 2], bare[(9 * 16 + 5) * 3 + 1], bare[(9 * 16 + 5) * 3]}));

    fixture.scans = ScanPerBit();
    ASSERT_GT(fixture.scans.size(), 2000u);
    // The 2090-scan file stops at the limit named in the message instead of being decoded scan by
    // scan.
    EXPECT_EQ(DecodeError(Compress(fixture)), "JPEG file has more than 1000 scans");
}

// An EXIF block (APP1) with one Orientation entry, put right after SOI.
std::vector<uint8_t> WithOrientation(std::vector<uint8_t> jpeg, uint16_t orientation, bool bigEndian) {
    // WithOrientation writes a TIFF byte-order mark, 42, and a first directory at offset 8. The
    // directory holds two 12-byte entries and a zero next-directory offset. It is wrapped in APP1
    // after "Exif" and two zero bytes.
    std::vector<uint8_t> tiff;
    // put16 writes in the chosen byte order, and put32 writes two halves, the high half first only
    // for big-endian.
    const auto put16 = [&](uint16_t v) {
        const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
        tiff.insert(tiff.end(),
                    bigEndian ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    };
    const auto put32 = [&](uint32_t v) {
        const uint16_t hi = static_cast<uint16_t>(v >> 16), lo = static_cast<uint16_t>(v);
        if (bigEndian)
            put16(hi), put16(lo);
        else
            put16(lo), put16(hi);
    };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    put16(42), put32(8);
    put16(2);                                     // two entries
    // Placed first, so that Orientation has to be found as the second entry.
    put16(0x010F), put16(2), put32(4), put32(0);  // Make, not ours
    // Orientation is a SHORT with count 1, so it fills the first two bytes of the four-byte value
    // field and a zero pads the rest, in either byte order.
    put16(0x0112), put16(3), put32(1), put16(orientation), put16(0);
    put32(0);
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The APP1 length counts its own two bytes but not the FF E1 marker.
    const size_t length = app1.size() - 2;
    app1[2] = static_cast<uint8_t>(length >> 8), app1[3] = static_cast<uint8_t>(length);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// The channel is ignored, so the colour fixture is grey as well and green alone can be compared.
uint8_t Quadrant(int x, int y, int) { return static_cast<uint8_t>(testsupport::QuadrantLevel(x, y)); }

TEST(Jpeg, ExifOrientationTurnsThePictureUpright) {
    TJpegFixture grey{32, 16, 1, JCS_GRAYSCALE, JCS_GRAYSCALE};
    grey.sample = Quadrant;
    TJpegFixture colour{32, 16, 3, JCS_RGB, JCS_YCbCr};
    colour.sample = Quadrant;
    for (const TJpegFixture* fixture : {&grey, &colour}) {
        const std::vector<uint8_t> plain = Compress(*fixture);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            // Even orientations are written big-endian and odd ones little-endian, so both byte
            // orders are read.
            const bool bigEndian = orientation % 2 == 0;
            SCOPED_TRACE(testing::Message() << fixture->components << " components, orientation " << orientation);
            auto g = Decode(WithOrientation(plain, static_cast<uint16_t>(orientation), bigEndian));
            // Orientations 5 to 8 swap the sides: the stored 32 x 16 becomes 16 x 32.
            const bool turned = orientation >= 5;
            ASSERT_EQ(g->Width(), turned ? 16 : 32);
            ASSERT_EQ(g->Height(), turned ? 32 : 16);
            TFastDIB out;
            Render(*g, out);
            const auto corners = testsupport::Corners(out);
            for (int k = 0; k < 4; ++k) {
                const int level = testsupport::UprightLevel(orientation, k);
                EXPECT_LE(std::abs(corners[k].g - level), 4) << "corner " << k << ": " << int(corners[k].g);
            }
        }
    }
    // Values outside 1..8 and damaged blocks leave the picture as stored.
    for (const uint16_t odd : {0, 9, 0xFFFF}) {
        auto g = Decode(WithOrientation(Compress(grey), odd, false));
        EXPECT_EQ(g->Width(), 32);
    }
    std::vector<uint8_t> cut = WithOrientation(Compress(grey), 6, false);
    // Offset 18 is the third byte of the little-endian directory offset (SOI 2, APP1 marker and
    // length 4, Exif header 6, then 4 bytes into the TIFF data), which turns 8 into 0x00FF0008.
    cut[4 + 10 + 4] = 0xFF;  // the first directory's offset points far past the block
    EXPECT_EQ(Decode(cut)->Width(), 32);
}

// A smooth pattern, so that a reduced decode and a mean over blocks agree.
uint8_t Smooth(int x, int y, int c) { return static_cast<uint8_t>((x + y) / 2 + 30 * c); }

TEST(Jpeg, APreviewIsAReducedDecodeAndTheWholePictureStaysAsItWas) {
    TJpegFixture colour{200, 120, 3, JCS_RGB, JCS_YCbCr};
    colour.sample = Smooth;
    TJpegFixture grey{200, 120, 1, JCS_GRAYSCALE, JCS_GRAYSCALE};
    grey.sample = Smooth;
    TJpegFixture cmyk{64, 48, 4, JCS_CMYK, JCS_CMYK, true};
    cmyk.sample = Smooth;
    // The cases fit the largest of 2, 4 and 8 whose reduced longest side still reaches Longest:
    // 200 / 8 = 25 meets 25, and 200 / 2 = 100 falls short of 101. Turned 120 x 200 by 4 gives 30
    // x 50, and the CMYK 64 / 4 = 16.
    const struct {
        const TJpegFixture* fixture;
        int orientation, longest;
        int scale;  // of the copy handed over; 0 for none
    } cases[] = {
        {&colour, 1, 25, 8}, {&colour, 1, 40, 4},
        {&grey, 1, 100, 2},  {&colour, 1, 101, 0},  // half the size would be too small: no copy
        {&colour, 6, 40, 4},                        // turned: the copy and the size upright
        {&cmyk, 1, 16, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture->components << " components, orientation " << c.orientation
                                        << ", longest " << c.longest);
        const std::vector<uint8_t> jpeg =
            WithOrientation(Compress(*c.fixture), static_cast<uint16_t>(c.orientation), false);
        TFastDIB whole;
        Render(*Decode(jpeg), whole);

        int calls = 0, width = 0, height = 0;
        TFastDIB copy;
        TImportHooks hooks;
        hooks.Preview.Longest = c.longest;
        // The reduced buffer comes by reference, so it is copied pixel by pixel together with the
        // full size passed alongside it.
        hooks.Preview.Ready = [&](const TFastDIB& reduced, int32_t w, int32_t h) {
            ++calls;
            width = w;
            height = h;
            copy.SetSize(reduced.Width(), reduced.Height(), 24);
            for (int y = 0; y < reduced.Height(); ++y)
                for (int x = 0; x < reduced.Width(); ++x) copy.SetPixel(y, x, reduced.GetPixel(y, x));
        };
        std::unique_ptr<TGraphic> g = JpegGraphicClass().Create();
        TStream stream(jpeg);
        g->LoadFromStream(stream, hooks);
        TFastDIB after;
        Render(*g, after);
        ASSERT_EQ(after.Width(), whole.Width());
        ASSERT_EQ(after.Height(), whole.Height());
        // Comparing rows byte for byte, 3 per pixel, shows that the preview left the full decode
        // untouched.
        for (int y = 0; y < whole.Height(); ++y)
            ASSERT_EQ(std::memcmp(after.RowTable[y], whole.RowTable[y], static_cast<size_t>(whole.Width()) * 3), 0)
                << "row " << y;

        if (!c.scale) {
            EXPECT_EQ(calls, 0);
            continue;
        }
        ASSERT_EQ(calls, 1);
        // These are the whole picture's upright size, 120 x 200 for orientation 6.
        EXPECT_EQ(width, whole.Width());
        EXPECT_EQ(height, whole.Height());
        // The copy's sides round up: 200 / 8 = 25 and 120 / 8 = 15.
        ASSERT_EQ(copy.Width(), (whole.Width() + c.scale - 1) / c.scale);
        ASSERT_EQ(copy.Height(), (whole.Height() + c.scale - 1) / c.scale);
        EXPECT_GE(std::max(copy.Width(), copy.Height()), c.longest);
        // Each pixel of the copy is the mean of the block it stands for.
        int worst = 0;
        for (int py = 0; py < copy.Height(); ++py)
            for (int px = 0; px < copy.Width(); ++px) {
                int sum[3] = {}, n = 0;
                // Blocks are clipped at the picture's edges, and n counts the pixels actually
                // summed.
                for (int y = py * c.scale; y < std::min((py + 1) * c.scale, whole.Height()); ++y)
                    for (int x = px * c.scale; x < std::min((px + 1) * c.scale, whole.Width()); ++x, ++n) {
                        const TPixelBGR p = At(whole, x, y);
                        sum[0] += p.b, sum[1] += p.g, sum[2] += p.r;
                    }
                const TPixelBGR p = At(copy, px, py);
                const int got[3] = {p.b, p.g, p.r};
                // Adding n / 2 rounds the mean: with a 16-pixel block, a sum of 1000 gives 1008 /
                // 16 = 63.
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - (sum[k] + n / 2) / n));
            }
        EXPECT_LE(worst, 6);
    }
}

TEST(Jpeg, HostileSizesAreRefused) {
    const std::vector<uint8_t> jpeg = Compress({16, 16, 3, JCS_RGB, JCS_YCbCr});
    // 65000 x 65000 is 4,225,000,000 pixels, over the limit in the message.
    std::string m = DecodeError(WithSize(jpeg, 65000, 65000));
    EXPECT_NE(m.find("over the limit of 268435456 pixels"), std::string::npos) << m;
    // 10000 x 10000 is under that limit, but the 16 x 16 file's data is far too short for it, and
    // the message names JPEG.
    m = DecodeError(WithSize(jpeg, 10000, 10000));
    EXPECT_NE(m.find("needs more data than the"), std::string::npos) << m;
    EXPECT_NE(m.find("JPEG"), std::string::npos) << m;
}

}  // namespace
}  // namespace velorin
