// SPDX-License-Identifier: GPL-2.0-or-later
// The PNG writer: chunk layout, settings, exact pixels, colour and row order.
#include <array>
#include <cstring>
#include <filesystem>

#include "WriterTestUtil.h"

namespace velorin::test {
namespace {

// The same four-colour pattern as the JPEG tests, indexed by row y, then column x.
RGB TwoByTwo(int x, int y) {
    static const RGB kPixels[2][2] = {{{200, 10, 30}, {20, 180, 40}}, {{5, 60, 250}, {240, 240, 0}}};
    return kPixels[y][x];
}

// Chunk type names in file order, so the whole layout can be compared at once.
std::vector<std::string> Types(const std::vector<TPngChunk>& chunks) {
    std::vector<std::string> t;
    for (const auto& c : chunks) t.push_back(c.Type);
    return t;
}

// Big-endian 32-bit value as PNG stores it; 2835 gives 0, 0, 0x0B, 0x13.
Bytes BE(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Concatenates the parts in order into one byte string.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class PNGWriterTest : public WriterTest {};

TEST_F(PNGWriterTest, TwoByTwoHasExactlyTheExpectedChunks) {
    const auto dib = MakeDib(2, 2, TwoByTwo);
    WritePNGFile(dir / "a.png", *dib);
    const auto chunks = WalkPNG(ReadBytes(dir / "a.png"));

    ASSERT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "gAMA", "pHYs", "IDAT", "IEND"}));
    for (const auto& c : chunks) EXPECT_TRUE(c.CrcOk) << c.Type;
    // IHDR: width 2, height 2, bit depth 8, colour type 2 (RGB), then compression, filter and
    // interlace all 0.
    EXPECT_EQ(chunks[0].Data, Cat({BE(2), BE(2), {8, 2, 0, 0, 0}}));
    // gAMA stores gamma times 100000, so 50000 means 0.5.
    EXPECT_EQ(chunks[1].Data, BE(50000));
    // Both densities are 0 with the fixture's settings, and unit 1 is the metre.
    EXPECT_EQ(chunks[2].Data, Cat({BE(0), BE(0), {1}}));
    // zlib header: deflate, level 9 (libpng shrinks the window for tiny images).
    ASSERT_GE(chunks[3].Data.size(), 2u);
    // The low nibble of the zlib CMF byte is the method, and 8 means deflate; the top two bits of
    // the FLG byte are FLEVEL, and 3 means the strongest level.
    EXPECT_EQ(chunks[3].Data[0] & 0x0F, 8);
    EXPECT_EQ(chunks[3].Data[1] >> 6, 3);
    EXPECT_TRUE(chunks[4].Data.empty());
}

TEST_F(PNGWriterTest, ImageDataComesInChunksOf8192Bytes) {
    // 120 x 100 RGB pixels with one filter byte per row come to 36100 raw bytes.
    const auto dib = MakeDib(120, 100, Noise);
    WritePNGFile(dir / "n.png", *dib);
    const auto chunks = WalkPNG(ReadBytes(dir / "n.png"));
    std::vector<size_t> idat;
    for (const auto& c : chunks)
        if (c.Type == "IDAT") idat.push_back(c.Data.size());
    ASSERT_GE(idat.size(), 3u);  // 36000 bytes of noise do not shrink much
    // Every IDAT but the last is exactly 8192 bytes, and the last holds the remaining 1 to 8192
    // bytes.
    for (size_t k = 0; k + 1 < idat.size(); ++k) EXPECT_EQ(idat[k], 8192u) << "chunk " << k;
    EXPECT_LE(idat.back(), 8192u);
    EXPECT_GT(idat.back(), 0u);
    EXPECT_EQ(chunks.back().Type, "IEND");
    // zlib header: deflate with a 32 KB window, level 9.
    const auto first = std::find_if(chunks.begin(), chunks.end(), [](const TPngChunk& c) { return c.Type == "IDAT"; });
    // 0x78 is deflate with CINFO 7, a 32 KB window.
    EXPECT_EQ(first->Data.at(0), 0x78);
    EXPECT_EQ(first->Data.at(1) >> 6, 3);
}

// The zlib header's FLEVEL says which level wrote the data (0 fastest .. 3
// smallest); the pixels are the same at every level.
TEST_F(PNGWriterTest, CompressionLevelIsTheSettingsOne) {
    const auto dib = MakeDib(37, 23, Noise);
    struct Case {
        int level, flevel;
    };
    // The expected FLEVEL for each level: 0 and 1 give 0, 3 gives 1, 6 gives 2 and 9 gives 3.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{3, 1}, Case{6, 2}, Case{9, 3}}) {
        SCOPED_TRACE(c.level);
        png.CompressionLevel = c.level;
        // Overwrites the same path on every case, so the checks below see only the current level's
        // file.
        WritePNGFile(dir / "l.png", *dib);
        const Bytes bytes = ReadBytes(dir / "l.png");
        const auto chunks = WalkPNG(bytes);
        const auto idat =
            std::find_if(chunks.begin(), chunks.end(), [](const TPngChunk& k) { return k.Type == "IDAT"; });
        ASSERT_NE(idat, chunks.end());
        EXPECT_EQ(idat->Data.at(1) >> 6, c.flevel);
        TImage img;
        ASSERT_TRUE(DecodePNG(bytes, img));
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) ASSERT_EQ(img.At(x, y), Noise(x, y)) << "x " << x << " y " << y;
    }
}

// A picture to show at once: the same chunks and pixels, its image data
// stored in deflate's uncompressed blocks, rows unfiltered.
TEST_F(PNGWriterTest, UncompressedHoldsTheSamePictureStored) {
    const auto dib = MakeDib(120, 100, Noise);
    // The first file uses the fixture's level, the second level 0.
    WritePNGFile(dir / "packed.png", *dib);
    png.CompressionLevel = 0;
    WritePNGFile(dir / "stored.png", *dib);
    const auto packed = WalkPNG(ReadBytes(dir / "packed.png"));
    const auto stored = WalkPNG(ReadBytes(dir / "stored.png"));
    // The chunk sequence must match, and every non-IDAT chunk must be byte-identical; IDAT bytes
    // are collected into one zlib stream.
    ASSERT_EQ(Types(packed), Types(stored));
    Bytes data;
    for (size_t k = 0; k < stored.size(); ++k) {
        EXPECT_TRUE(stored[k].CrcOk) << stored[k].Type;
        if (stored[k].Type == "IDAT")
            data.insert(data.end(), stored[k].Data.begin(), stored[k].Data.end());
        else
            EXPECT_EQ(stored[k].Data, packed[k].Data) << stored[k].Type;
    }
    ASSERT_GE(data.size(), 3u);
    // data[2] is the first deflate byte; its bits 1 and 2 are BTYPE, and 0 means a stored block.
    EXPECT_EQ(data[2] & 0x06, 0) << "the first deflate block is stored";
    // (120 * 3 + 1) * 100 = 36100; stored data only adds zlib and block headers, so it must be
    // larger.
    const size_t raw = (120 * 3 + 1) * 100;
    EXPECT_GT(data.size(), raw);
    // After the zlib header and the first block's 5-byte header: row 0, filter type 0.
    EXPECT_EQ(data[2 + 5], 0);
    TImage a, b;
    ASSERT_TRUE(DecodePNG(ReadBytes(dir / "packed.png"), a));
    ASSERT_TRUE(DecodePNG(ReadBytes(dir / "stored.png"), b));
    EXPECT_EQ(a.Pixels, b.Pixels);
    // Spot-checks one pixel against the source as well as against the compressed file.
    EXPECT_EQ(b.At(37, 61), Noise(37, 61));
}

TEST_F(PNGWriterTest, PhysIsOutputDPIInPixelsPerMetre) {
    const auto dib = MakeDib(2, 2, TwoByTwo);
    struct Case {
        int dpi;
        uint32_t perMetre;
    };
    // 72 dpi = 2834.6457 -> 2835; 300 dpi = 11811.0236 -> 11811; 127 dpi = 5000.0000 exactly.
    for (const Case c : {Case{72, 2835}, Case{300, 11811}, Case{127, 5000}}) {
        // Pixels per metre is dpi / 0.0254, rounded to the nearest integer.
        png.OutputDPI = c.dpi;
        WritePNGFile(dir / "p.png", *dib);
        const auto chunks = WalkPNG(ReadBytes(dir / "p.png"));
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks[2].Type, "pHYs");
        EXPECT_EQ(chunks[2].Data, Cat({BE(c.perMetre), BE(c.perMetre), {1}})) << c.dpi;
    }
}

TEST_F(PNGWriterTest, DecodesToExactlyTheBufferTopRowFirst) {
    struct Case {
        int w, h;
        RGB (*pixel)(int, int);
    };
    // 37 pixels wide: rows carry padding in the buffer.
    for (const Case c : {Case{2, 2, TwoByTwo}, Case{37, 23, Noise}}) {
        const auto dib = MakeDib(c.w, c.h, c.pixel);
        WritePNGFile(dir / "x.png", *dib);
        TImage img;
        ASSERT_TRUE(DecodePNG(ReadBytes(dir / "x.png"), img));
        ASSERT_EQ(img.Width, c.w);
        ASSERT_EQ(img.Height, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) ASSERT_EQ(img.At(x, y), c.pixel(x, y)) << "x " << x << " y " << y;
    }
}

TEST_F(PNGWriterTest, PureBlueDecodesAsPureBlue) {
    const auto dib = MakeDib(3, 2, [](int, int) { return RGB{0, 0, 255}; });
    WritePNGFile(dir / "b.png", *dib);
    TImage img;
    ASSERT_TRUE(DecodePNG(ReadBytes(dir / "b.png"), img));
    // 3 x 2 gives 6 pixels, none of them altered by the colour conversion.
    ASSERT_EQ(img.Pixels.size(), 6u);
    for (const RGB& c : img.Pixels) EXPECT_EQ(c, (RGB{0, 0, 255}));
}

TEST_F(PNGWriterTest, ExtraRowsOfTheBufferBelowTheImageAreNotWritten) {
    const auto dib = MakeDib(4, 7, Noise);
    TPNGWriter w;
    // The buffer has 7 rows but the writer is begun with height 3, so only picture rows 0 to 2 are
    // written.
    w.BeginPNG(dir / "t.png", 4, 3);
    w.WritePNGRows(*dib);
    EXPECT_EQ(w.State().RowsWritten, 3);
    w.EndPNG();
    TImage img;
    ASSERT_TRUE(DecodePNG(ReadBytes(dir / "t.png"), img));
    ASSERT_EQ(img.Height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(img.At(x, y), Noise(x, y)) << "x " << x << " y " << y;
}

TEST_F(PNGWriterTest, BufferIsNotModified) {
    const auto dib = MakeDib(9, 5, Noise);
    // biSizeImage covers the row padding too, so the copy takes every byte of the buffer.
    const Bytes before(dib->PixelData, dib->PixelData + dib->Info.bmiHeader.biSizeImage);
    WritePNGFile(dir / "n.png", *dib);
    EXPECT_EQ(Bytes(dib->PixelData, dib->PixelData + dib->Info.bmiHeader.biSizeImage), before);
}

// Pictures with alpha: same chunks, colour type 6, the gAMA asked for, and the
// 32-bit buffer's bytes (blue, green, red, alpha) as stored RGBA, top row first.
TEST_F(PNGWriterTest, AlphaPictureFromA32BitBuffer) {
    constexpr int W = 5, H = 3;
    TFastDIB dib;
    dib.SetSize(W, H, 32);
    // Four bytes in the buffer's order (blue, green, red, alpha); pixel(2, 1) gives 20, 51, 198,
    // 121.
    auto pixel = [](int x, int y) {
        return std::array<uint8_t, 4>{uint8_t(10 * x), uint8_t(50 + y), uint8_t(200 - x), uint8_t(x * 60 + y)};
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) std::memcpy(dib.RowTable[H - 1 - y] + 4 * x, pixel(x, y).data(), 4);
    TPNGWriter w;
    // The true option asks for the alpha layout, and the gamma given here is written as gAMA
    // 45455, meaning 0.45455.
    w.BeginPNG(dir / "a.png", W, H, TPNGOptions{true, PNGDisplayGamma});
    w.WritePNGRows(dib);
    w.EndPNG();

    const Bytes bytes = ReadBytes(dir / "a.png");
    const auto chunks = WalkPNG(bytes);
    ASSERT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "gAMA", "pHYs", "IDAT", "IEND"}));
    // Colour type 6 is RGBA at 8 bits.
    EXPECT_EQ(chunks[0].Data, Cat({BE(W), BE(H), {8, 6, 0, 0, 0}}));
    EXPECT_EQ(chunks[1].Data, BE(45455));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    // libpng's simplified reader is asked for BGRA so the decoded bytes line up with the buffer's
    // order.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng use its default stride, so pixel (x, y) sits at 4 * (y * W +
    // x).
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(out[4 * (y * W + x) + k], pixel(x, y)[k]) << x << "," << y << "," << k;
}

TEST_F(PNGWriterTest, RowsMustMatchTheLayoutAskedFor) {
    const auto rgb = MakeDib(4, 4, Noise);
    TPNGWriter w;
    // The alpha layout is asked for, but this buffer comes from MakeDib.
    w.BeginPNG(dir / "a.png", 4, 4, TPNGOptions{true});
    // A buffer whose layout differs from the one asked for makes WritePNGRows throw.
    EXPECT_THROW(w.WritePNGRows(*rgb), Exception);
    // EndPNG also throws, and no file may remain at the path.
    EXPECT_THROW(w.EndPNG(), Exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
}

}  // namespace
}  // namespace velorin::test
