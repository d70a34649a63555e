// SPDX-License-Identifier: GPL-2.0-or-later
// The JPEG writer: stream layout, settings, colour and row order.
#include <cstdlib>

#include "WriterTestUtil.h"

namespace velorin::test {
namespace {

// Second bytes of the JPEG markers that the segment walk reports: start and end of image, the JFIF
// application segment, quantisation and Huffman tables, baseline and progressive frame headers,
// and start of scan.
constexpr uint8_t SOI = 0xD8, EOI = 0xD9, APP0 = 0xE0, DQT = 0xDB, SOF0 = 0xC0, SOF2 = 0xC2, DHT = 0xC4, SOS = 0xDA;

// Four distinct colours indexed by row y, then column x, so a swapped axis or flipped row order
// changes the bytes written.
RGB TwoByTwo(int x, int y) {
    static const RGB kPixels[2][2] = {{{200, 10, 30}, {20, 180, 40}}, {{5, 60, 250}, {240, 240, 0}}};
    return kPixels[y][x];
}

// Each call overwrites the file at path and returns the whole file as written, so later calls on
// the same path see only their own output.
Bytes WriteToBytes(const std::string& path, const TFastDIB& dib, const TJPEGSettings& settings) {
    WriteJPEGFile(path, dib, settings);
    return ReadBytes(path);
}

// One SOS header as the JPEG standard defines it: component ids in scan order, spectral band
// Ss..Se, and successive-approximation bits Ah (previous) and Al (current).
struct TScan {
    std::vector<uint8_t> Components;
    int Ss, Se, Ah, Al;
};

// The SOS fields other than the table selectors.
TScan ScanOf(const Bytes& p) {
    // The payload starts with the component count n, followed by n pairs of component id and
    // table-selector byte, and only the ids are kept.
    TScan s{};
    const int n = p.at(0);
    for (int k = 0; k < n; ++k) s.Components.push_back(p.at(1 + 2 * k));
    // After the pairs come Ss, Se and one byte that packs Ah and Al; with n = 3 they sit at
    // offsets 7, 8 and 9.
    const size_t at = 1 + 2 * static_cast<size_t>(n);
    s.Ss = p.at(at);
    s.Se = p.at(at + 1);
    // Ah is the high nibble and Al the low nibble, so 0x21 gives Ah 2 and Al 1.
    s.Ah = p.at(at + 2) >> 4;
    s.Al = p.at(at + 2) & 15;
    return s;
}

void ExpectHeaderSegments(const std::vector<TJpegSegment>& seg, uint8_t sof, int w, int h) {
    // Six segments are needed: the five header segments checked here plus at least one more for
    // the scan walk.
    ASSERT_GE(seg.size(), 6u);
    EXPECT_EQ(seg[0].Marker, SOI);

    EXPECT_EQ(seg[1].Marker, APP0);
    // JFIF version 1.1 with units 1 (dots per inch); both densities are zero with the fixture's
    // settings, and the thumbnail is 0 x 0.
    const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, /*units*/ 1, 0, 0, 0, 0, /*thumbnail*/ 0, 0};
    EXPECT_EQ(seg[1].Payload, jfif);

    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(seg[2 + t].Marker, DQT);
        // 65 bytes: a precision/id byte, then 64 entries that all equal 1.
        Bytes table(65, 1);
        // The high nibble 0 means 8-bit entries and the low nibble is the table id, so the bytes
        // are 0x00 and 0x01.
        table[0] = static_cast<uint8_t>(t);  // 8-bit entries, table t
        EXPECT_EQ(seg[2 + t].Payload, table) << "DQT " << t;
    }

    EXPECT_EQ(seg[4].Marker, sof);
    // Precision 8, then height and width as big-endian 16-bit values (h = 2 gives 0, 2), then
    // three components: id 1 sampled 2x2 with table 0, and ids 2 and 3 sampled 1x1 with table 1,
    // which is 4:2:0.
    const Bytes frame = {8,
                         static_cast<uint8_t>(h >> 8),
                         static_cast<uint8_t>(h),
                         static_cast<uint8_t>(w >> 8),
                         static_cast<uint8_t>(w),
                         3,
                         1,
                         0x22,
                         0,
                         2,
                         0x11,
                         1,
                         3,
                         0x11,
                         1};
    EXPECT_EQ(seg[4].Payload, frame);
}

// After the frame header: scans, each preceded by zero or more DHT; then EOI and nothing else.
std::vector<TScan> ScansAfterFrame(const std::vector<TJpegSegment>& seg) {
    std::vector<TScan> scans;
    // Segments 0 to 4 are the header that ExpectHeaderSegments checks, so the walk starts at 5.
    size_t i = 5;
    for (; i < seg.size() && (seg[i].Marker == DHT || seg[i].Marker == SOS); ++i)
        if (seg[i].Marker == SOS) scans.push_back(ScanOf(seg[i].Payload));
    // Exactly one segment may stop the DHT/SOS run, and it must be the last one.
    EXPECT_EQ(i + 1, seg.size()) << "unexpected segments after the scans";
    // Guards the read of seg[i] when the run reaches the end of the list.
    if (i < seg.size()) {
        EXPECT_EQ(seg[i].Marker, EOI);
    }
    // The run must end with an SOS; a DHT there would define tables that no scan uses.
    EXPECT_NE(seg[i - 1].Marker, DHT) << "tables after the last scan";
    return scans;
}

class JPEGWriterTest : public WriterTest {};

TEST_F(JPEGWriterTest, ProgressiveTwoByTwoHasExactlyTheExpectedMarkers) {
    const auto dib = MakeDib(2, 2, TwoByTwo);
    const auto seg = WalkJPEG(WriteToBytes(dir / "a.jpg", *dib, jpeg));
    ExpectHeaderSegments(seg, SOF2, 2, 2);
    const std::vector<TScan> scans = ScansAfterFrame(seg);

    // Ten scans: DC for all components at Al 1; luma AC 1 to 5 at Al 2; each chroma's full AC band
    // at Al 1; luma AC 6 to 63 at Al 2; luma AC refined from bit 2 to 1; DC refined to bit 0; then
    // each component's AC refined to bit 0, chroma first.
    const std::vector<TScan> expected = {
        {{1, 2, 3}, 0, 0, 0, 1}, {{1}, 1, 5, 0, 2},       {{3}, 1, 63, 0, 1}, {{2}, 1, 63, 0, 1}, {{1}, 6, 63, 0, 2},
        {{1}, 1, 63, 2, 1},      {{1, 2, 3}, 0, 0, 1, 0}, {{3}, 1, 63, 1, 0}, {{2}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0},
    };
    // ASSERT rather than EXPECT, so the indexed loop below stays in range.
    ASSERT_EQ(scans.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("scan " + std::to_string(k + 1));
        EXPECT_EQ(scans[k].Components, expected[k].Components);
        EXPECT_EQ(scans[k].Ss, expected[k].Ss);
        EXPECT_EQ(scans[k].Se, expected[k].Se);
        EXPECT_EQ(scans[k].Ah, expected[k].Ah);
        EXPECT_EQ(scans[k].Al, expected[k].Al);
    }
}

TEST_F(JPEGWriterTest, BaselineHasOneInterleavedScan) {
    // Turning progressive off gives SOF0 and a single scan that covers all components and the full
    // band 0 to 63 with no successive approximation.
    jpeg.JPEGProgressive = false;
    const auto dib = MakeDib(2, 2, TwoByTwo);
    const auto seg = WalkJPEG(WriteToBytes(dir / "a.jpg", *dib, jpeg));
    ExpectHeaderSegments(seg, SOF0, 2, 2);
    const std::vector<TScan> scans = ScansAfterFrame(seg);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].Components, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(scans[0].Ss, 0);
    EXPECT_EQ(scans[0].Se, 63);
    EXPECT_EQ(scans[0].Ah, 0);
    EXPECT_EQ(scans[0].Al, 0);
}

TEST_F(JPEGWriterTest, QualityIsClampedToOneToHundred) {
    // Noise gives the quantisation tables something to change, so different qualities produce
    // different bytes.
    const auto dib = MakeDib(16, 16, Noise);
    auto withQuality = [&](int q) {
        jpeg.JPEGQuality = q;
        return WriteToBytes(dir / ("q" + std::to_string(q) + ".jpg"), *dib, jpeg);
    };
    const Bytes q100 = withQuality(100), q500 = withQuality(500), q0 = withQuality(0), q1 = withQuality(1),
                qMinus = withQuality(-7), q50 = withQuality(50);
    // Files are compared byte for byte, so equal quality after clamping must give identical
    // output: 500 acts as 100, and 0 and -7 act as 1.
    EXPECT_EQ(q500, q100);
    EXPECT_EQ(q0, q1);
    EXPECT_EQ(qMinus, q1);
    // These inequalities show that the setting reaches the encoder and is not ignored.
    EXPECT_NE(q1, q100);
    EXPECT_NE(q50, q100);
    EXPECT_NE(q50, q1);
}

TEST_F(JPEGWriterTest, DensityIsTheLowSixteenBitsOfOutputDPI) {
    const auto dib = MakeDib(2, 2, TwoByTwo);
    // 65536 + 300 keeps only its low 16 bits, 300 (bytes 0x01 0x2C), while 72 gives 0x00 0x48.
    for (const int dpi : {72, 65536 + 300}) {
        jpeg.OutputDPI = dpi;
        const auto seg = WalkJPEG(WriteToBytes(dir / "d.jpg", *dib, jpeg));
        ASSERT_GE(seg.size(), 2u);
        const uint16_t low = static_cast<uint16_t>(dpi & 0xFFFF);
        // X and Y density both carry the same value, after version 1.1 and units 1.
        const Bytes jfif = {'J',
                            'F',
                            'I',
                            'F',
                            0,
                            1,
                            1,
                            1,
                            static_cast<uint8_t>(low >> 8),
                            static_cast<uint8_t>(low),
                            static_cast<uint8_t>(low >> 8),
                            static_cast<uint8_t>(low),
                            0,
                            0};
        EXPECT_EQ(seg[1].Payload, jfif) << dpi;
    }
}

bool Near(RGB a, RGB b, int tolerance) {
    // The tolerance is inclusive and applies to each channel separately.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

TEST_F(JPEGWriterTest, DecodesWithColoursInPlaceAndTopRowFirst) {
    // Blocks of 16 x 16 keep the chroma of neighbours apart at 4:2:0.
    const RGB blue{0, 0, 255}, red{255, 0, 0}, green{0, 255, 0}, grey{128, 128, 128};
    // Four 16 x 16 quadrants; a bottom-up decode would swap blue with green, and a mirrored one
    // would swap blue with red.
    auto expected = [&](int x, int y) { return y < 16 ? (x < 16 ? blue : red) : (x < 16 ? green : grey); };
    const auto dib = MakeDib(32, 32, expected);
    for (const bool progressive : {true, false}) {
        jpeg.JPEGProgressive = progressive;
        TImage img;
        ASSERT_TRUE(DecodeJPEG(WriteToBytes(dir / "c.jpg", *dib, jpeg), img));
        ASSERT_EQ(img.Width, 32);
        ASSERT_EQ(img.Height, 32);
        // Two levels of tolerance allow for lossy rounding, and both the progressive and the
        // baseline stream are checked.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_TRUE(Near(img.At(x, y), expected(x, y), 2))
                    << "x " << x << " y " << y << " progressive " << progressive << " got "
                    << ::testing::PrintToString(img.At(x, y));
    }
}

TEST_F(JPEGWriterTest, PureBlueDecodesAsPureBlue) {
    const auto dib = MakeDib(8, 8, [](int, int) { return RGB{0, 0, 255}; });
    TImage img;
    ASSERT_TRUE(DecodeJPEG(WriteToBytes(dir / "b.jpg", *dib, jpeg), img));
    // The saturated channel must survive the colour conversion within 1.
    for (const RGB& c : img.Pixels) ASSERT_TRUE(Near(c, RGB{0, 0, 255}, 1)) << ::testing::PrintToString(c);
}

TEST_F(JPEGWriterTest, ExtraRowsOfTheBufferBelowTheImageAreNotWritten) {
    const RGB blue{0, 0, 255}, red{255, 0, 0};
    // The buffer has 48 rows but the writer is begun with height 16; only the top 16 rows are
    // blue, so any red in the decode means extra rows were encoded.
    const auto dib = MakeDib(16, 48, [&](int, int y) { return y < 16 ? blue : red; });
    TJPEGWriter w;
    w.BeginJPEG(dir / "t.jpg", 16, 16, jpeg);
    w.WriteJPEGRows(*dib);
    // WriteJPEGRows stops counting at the height passed to BeginJPEG.
    EXPECT_EQ(w.State().RowsWritten, 16);
    w.EndJPEG();
    TImage img;
    ASSERT_TRUE(DecodeJPEG(ReadBytes(dir / "t.jpg"), img));
    ASSERT_EQ(img.Height, 16);
    for (const RGB& c : img.Pixels) ASSERT_TRUE(Near(c, blue, 2)) << ::testing::PrintToString(c);
}

TEST_F(JPEGWriterTest, BufferIsNotModified) {
    const auto dib = MakeDib(9, 5, Noise);
    // biSizeImage covers the row padding too, so the copy takes every byte of the buffer.
    const Bytes before(dib->PixelData, dib->PixelData + dib->Info.bmiHeader.biSizeImage);
    WriteJPEGFile(dir / "n.jpg", *dib);
    EXPECT_EQ(Bytes(dib->PixelData, dib->PixelData + dib->Info.bmiHeader.biSizeImage), before);
}

}  // namespace
}  // namespace velorin::test
