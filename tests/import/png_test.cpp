// SPDX-License-Identifier: GPL-2.0-or-later
// PNG decoding: PngSuite conformance against the suite's own RGBA dumps,
// flattened by our rules, the corrupt files, and hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "DecodeTestSupport.h"
#include "import/Decoders.h"
#include "import/Errors.h"
#include "import/Graphic.h"

namespace velorin {
namespace {

// Folder of the PNG suite files, ending in a slash so a bare name such as "basn0g08" plus ".png"
// can be appended directly.
const std::string kSuite = std::string(VELORIN_TEST_DATA) + "/pngsuite/";

using testsupport::ReadFile;

// Decodes raw bytes with the PNG class through the shared test support, without going through a
// file or the extension lookup.
std::unique_ptr<TGraphic> Decode(const std::vector<uint8_t>& bytes) {
    return testsupport::DecodeAs(PngGraphicClass(), bytes);
}
// Returns the message a decode of these bytes fails with, so tests can compare the exact text.
std::string DecodeError(const std::vector<uint8_t>& bytes) {
    return testsupport::DecodeMessage(PngGraphicClass(), bytes);
}

// Reads a big-endian 32-bit value, the order PNG uses for chunk lengths, sizes and CRCs; bytes 00
// 00 01 02 give 258.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Writes v big-endian, the inverse of Be32, so edited IHDR fields read back the same way the
// decoder reads them.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The chunks of a PNG file, read independently of the decoder.
struct Chunk {
    // The four-letter chunk type, such as "IHDR" or "tEXt".
    std::string type;
    size_t offset;  // of the length field
    // The payload only, without the length, type and CRC around it.
    std::vector<uint8_t> data;
};
// Walks the chunks from byte 8, just past the signature, each taking 12 + len bytes (length, type,
// data, CRC); CRCs are not checked, and a chunk whose declared length runs past the end stops the
// walk.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    // Twelve bytes are the smallest chunk, so a tail shorter than that ends the loop.
    for (size_t p = 8; p + 12 <= png.size();) {
        const uint32_t len = Be32(&png[p]);
        // A truncated last chunk is dropped rather than read past the buffer.
        if (p + 12 + len > png.size()) break;
        out.push_back({std::string(reinterpret_cast<const char*>(&png[p + 4]), 4), p,
                       std::vector<uint8_t>(png.begin() + static_cast<long>(p + 8),
                                            png.begin() + static_cast<long>(p + 8 + len))});
        p += 12 + len;
    }
    return out;
}

// The CRC covers the type and data, len + 4 bytes starting at offset + 4, and sits right after the
// data; callers pass 8 to re-sign IHDR after editing it.
void FixCrc(std::vector<uint8_t>& png, size_t chunkOffset) {
    const uint32_t len = Be32(&png[chunkOffset]);
    const uLong crc = crc32(0, &png[chunkOffset + 4], len + 4);
    PutBe32(&png[chunkOffset + 8 + len], static_cast<uint32_t>(crc));
}

// Composites an RGBA reference pixel over bg with rounding, returning BGR so the RGBA indices run
// backwards; c 255, a 128, b 0 gives (32640 + 127) / 255 = 128.
TPixelBGR Flatten(const uint8_t rgba[4], TPixelBGR bg) {
    const auto over = [a = rgba[3]](uint8_t c, uint8_t b) {
        return static_cast<uint8_t>((c * a + b * (255 - a) + 127) / 255);
    };
    return {over(rgba[2], bg.b), over(rgba[1], bg.g), over(rgba[0], bg.r)};
}

// Our background: the file's bKGD at 8 bits, else black.
TPixelBGR Background(const std::vector<uint8_t>& png) {
    // Bytes 24 and 25 are IHDR's bit depth and colour type: 8 of signature, 8 of chunk header,
    // then 4 each for width and height.
    const uint8_t depth = png[24], colorType = png[25];
    std::vector<uint8_t> plte;
    for (const Chunk& c : Chunks(png)) {
        // The palette is kept as the walk passes it, so a bKGD later in the file can index it.
        if (c.type == "PLTE") plte = c.data;
        if (c.type != "bKGD") continue;
        const auto sample = [&](size_t i) -> uint8_t {
            // bKGD samples are 16-bit big-endian; 16-bit files keep the high byte and lower depths
            // scale to 0..255, so depth 2 value 1 gives 85 and depth 4 value 15 gives 255.
            const unsigned v = (c.data[i] << 8) | c.data[i + 1];
            return depth == 16 ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
        };
        // For palette files bKGD holds one index; PLTE entries are RGB triples, reversed here into
        // BGR.
        if (colorType == 3) return {plte[c.data[0] * 3 + 2], plte[c.data[0] * 3 + 1], plte[c.data[0] * 3]};
        // Grey and grey-with-alpha files hold a single grey sample.
        if (colorType == 0 || colorType == 4) return {sample(0), sample(0), sample(0)};
        // Truecolour files hold R, G, B at offsets 0, 2 and 4.
        return {sample(4), sample(2), sample(0)};
    }
    // No bKGD chunk: transparent areas are expected to flatten onto black.
    return {0, 0, 0};
}

// The kind name and bit count the decoded DIB should report for a given header.
struct Expected {
    const char* kind;
    int bits;
};
// Grey depth 2 gives "16 shades of gray" at 4 bits, grey depth 16 gives 8 bits, grey with alpha is
// always 8 bits, and colour types 2 and 6 fall through to 24-bit true colour.
Expected KindFor(int colorType, int depth) {
    switch (colorType) {
    case 0:
        return depth == 1   ? Expected{"Black and white", 1}
               : depth <= 4 ? Expected{"16 shades of gray", 4}
                            : Expected{"256 shades of gray", 8};
    case 3:
        return depth == 1   ? Expected{"Black and white", 1}
               : depth <= 4 ? Expected{"16 color", 4}
                            : Expected{"256 color", 8};
    case 4: return {"256 shades of gray", 8};
    default: return {"True color", 24};
    }
}

// One reference image: its size and 8-bit RGBA pixels, row by row from the top.
struct Reference {
    uint32_t width, height;
    std::vector<uint8_t> rgba;
};
// Built by tests/data/pngsuite/make-reference.py from the suite's JSON dumps.
std::map<std::string, Reference> LoadReferences() {
    // Each record in the gzip stream is an 8-byte name, two 32-bit sizes in host byte order, then
    // width * height * 4 bytes; a missing file gives an empty map and a short record ends the
    // reading.
    std::map<std::string, Reference> refs;
    gzFile f = gzopen((kSuite + "reference-rgba8.bin.gz").c_str(), "rb");
    if (!f) return refs;
    for (;;) {
        // Nine zeroed bytes keep an 8-character name terminated.
        char name[9] = {};
        uint32_t size[2];
        if (gzread(f, name, 8) != 8 || gzread(f, size, 8) != 8) break;
        // Widening to size_t before multiplying keeps width * height * 4 from overflowing 32 bits.
        Reference r{size[0], size[1], std::vector<uint8_t>(size_t{size[0]} * size[1] * 4)};
        if (gzread(f, r.rgba.data(), static_cast<unsigned>(r.rgba.size())) != static_cast<int>(r.rgba.size())) break;
        refs.emplace(name, std::move(r));
    }
    gzclose(f);
    return refs;
}

TEST(PngSuite, EveryGoodFileMatchesItsReferenceFlattenedByOurRules) {
    const auto refs = LoadReferences();
    // A missing or short reference file fails here instead of letting the loop check nothing.
    ASSERT_EQ(refs.size(), 161u);
    for (const auto& [name, ref] : refs) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> png = ReadFile(kSuite + name + ".png");
        TPicture holder;
        ASSERT_NO_THROW(LoadPictureFile(holder, kSuite + name + ".png"));
        // Every good suite file must decode to a DIB-backed graphic, or Kind and Dib cannot be
        // checked.
        const auto* g = dynamic_cast<const TDibGraphic*>(holder.Graphic());
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(static_cast<uint32_t>(g->Width()), ref.width);
        ASSERT_EQ(static_cast<uint32_t>(g->Height()), ref.height);
        // png[25] is the colour type and png[24] the bit depth.
        const Expected kind = KindFor(png[25], png[24]);
        EXPECT_EQ(g->Kind, kind.kind);
        EXPECT_EQ(g->Dib.BitCount(), kind.bits);

        TFastDIB out;
        // A 24-bit target makes palette and grey images come out as BGR, comparable with the
        // flattened reference.
        out.SetSize(g->Width(), g->Height(), 24);
        g->DrawInto(out);
        const TPixelBGR bg = Background(png);
        // Every mismatch is counted, but only the first three are reported, keeping the output
        // short.
        int wrong = 0;
        for (uint32_t y = 0; y < ref.height; ++y)
            for (uint32_t x = 0; x < ref.width; ++x) {
                const TPixelBGR want = Flatten(&ref.rgba[(size_t{y} * ref.width + x) * 4], bg);
                // GetPixel takes (row, column) with rows counted from the bottom, so reference row
                // y is row height-1-y; for height 32, y 0 is row 31.
                const TPixelBGR got = out.GetPixel(static_cast<int>(ref.height - 1 - y), static_cast<int>(x));
                if (got != want && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " got " << int(got.r) << "," << int(got.g) << ","
                                  << int(got.b) << " want " << int(want.r) << "," << int(want.g) << "," << int(want.b);
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PngSuite, CorruptFilesFailWithTheirMessage) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"xs1n0g01", "PNG file is not valid or corrupted !"},
        {"xs2n0g01", "PNG file is not valid or corrupted !"},
        {"xs4n0g01", "PNG file is not valid or corrupted !"},
        {"xs7n0g01", "PNG file is not valid or corrupted !"},
        {"xcrn0g04", "PNG file is not valid or corrupted !"},
        {"xlfn0g04", "PNG file is not valid or corrupted !"},
        {"xc1n0g08", "Invalid color type for bit depth"},
        {"xc9n2c08", "Invalid color type for bit depth"},
        {"xd0n2c08", "Invalid bit depth !"},
        {"xd3n2c08", "Invalid bit depth !"},
        {"xd9n2c08", "Invalid bit depth !"},
        // libpng's own messages.
        {"xhdn0g08", "IHDR: CRC error"},
        {"xcsn0g01", "IDAT: CRC error"},
        {"xdtn0g01", "IEND: out of place"},
    };
    // Counts the suite's corrupt files, whose names start with "x", so a file missing from the
    // table fails the test.
    size_t corrupt = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSuite))
        if (entry.path().filename().string().starts_with("x") && entry.path().extension() == ".png") ++corrupt;
    EXPECT_EQ(corrupt, std::size(cases));  // every corrupt file of the suite is listed
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPicture holder;
        // Only EPNGError is caught; a load that succeeds is a failure, and any other exception
        // escapes and fails the test.
        try {
            LoadPictureFile(holder, kSuite + c.name + ".png");
            ADD_FAILURE() << "decoded";
        } catch (const EPNGError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(Png, TransparencyWithoutBackgroundBecomesBlack) {
    // tp1n3p08: palette transparency and no bKGD chunk.
    const auto refs = LoadReferences();
    const Reference& ref = refs.at("tp1n3p08");
    auto g = Decode(ReadFile(kSuite + "tp1n3p08.png"));
    TFastDIB out;
    out.SetSize(g->Width(), g->Height(), 24);
    g->DrawInto(out);
    // Counts fully transparent reference pixels; each one must come out black.
    int transparent = 0;
    for (uint32_t y = 0; y < ref.height; ++y)
        for (uint32_t x = 0; x < ref.width; ++x)
            if (ref.rgba[(size_t{y} * ref.width + x) * 4 + 3] == 0) {
                ++transparent;
                EXPECT_EQ(out.GetPixel(static_cast<int>(ref.height - 1 - y), static_cast<int>(x)),
                          (TPixelBGR{0, 0, 0}));
            }
    // Over a hundred transparent pixels shows the check above actually ran.
    EXPECT_GT(transparent, 100);
}

TEST(Png, HeaderChecksUseOurMessages) {
    // An 8-bit grey, non-interlaced file, edited below one header byte at a time.
    const std::vector<uint8_t> good = ReadFile(kSuite + "basn0g08.png");
    const struct {
        size_t offset;
        uint8_t value;
        const char* message;
    } cases[] = {
        {28, 2, "Interlace type not valid"},
        {24, 7, "Invalid bit depth !"},
        {25, 5, "Invalid color type for bit depth"},
        {24, 16, "bad adaptive filter value"},  // valid header: libpng then misreads the rows
    };
    // Offset 28 is the interlace method, 24 the bit depth and 25 the colour type; depth 16 is a
    // valid grey depth, but the rows still hold 8-bit data, so decoding fails later at the row
    // filters.
    for (const auto& c : cases) {
        std::vector<uint8_t> png = good;
        png[c.offset] = c.value;
        // Without re-signing IHDR the decoder would report a CRC error instead of the header check
        // under test.
        FixCrc(png, 8);
        const std::string got = DecodeError(png);
        EXPECT_EQ(got, c.message);
    }
    // Empty input gets the generic message.
    EXPECT_EQ(DecodeError({}), "PNG file is not valid or corrupted !");
    // A palette file without its palette: libpng stops at the image data.
    std::vector<uint8_t> noPalette = ReadFile(kSuite + "basn3p08.png");
    for (const Chunk& c : Chunks(noPalette))
        if (c.type == "PLTE") {
            // Removes the whole PLTE chunk: 12 bytes of framing plus its data.
            noPalette.erase(noPalette.begin() + static_cast<long>(c.offset),
                            noPalette.begin() + static_cast<long>(c.offset + 12 + c.data.size()));
            break;
        }
    EXPECT_EQ(DecodeError(noPalette), "IDAT: Missing PLTE before IDAT");
    // The signature alone, with no chunks after it.
    EXPECT_EQ(DecodeError(std::vector<uint8_t>(good.begin(), good.begin() + 8)), "Read Error");
}

TEST(Png, WarningGoesToTheHookAndDecodingContinues) {
    const std::vector<uint8_t> good = ReadFile(kSuite + "ct1n0g04.png");  // has tEXt chunks
    std::vector<uint8_t> png = good;
    size_t text = 0;
    for (const Chunk& c : Chunks(png))
        if (c.type == "tEXt" && !text) text = c.offset;
    ASSERT_NE(text, 0u);
    // Byte text + 8 is the first data byte, the keyword's first letter.
    png[text + 8] ^= 0x20;  // a changed keyword letter: the chunk's CRC no longer fits

    std::vector<std::string> warnings;
    TImportHooks hooks;
    hooks.PngWarning = [&](const std::string& m) { warnings.push_back(m); };
    std::unique_ptr<TGraphic> g;
    // The hook receives the warning and decoding still succeeds.
    EXPECT_NO_THROW(g = testsupport::DecodeAs(PngGraphicClass(), png, hooks));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "tEXt: CRC error");

    // The unmodified file decodes to the pixels the damaged one must also give, showing the
    // ancillary chunk error left the image unchanged.
    auto reference = Decode(good);
    const TFastDIB& a = *g->PixelSource();
    const TFastDIB& b = *reference->PixelSource();
    // Equal image sizes first, so the memcmp below covers both buffers in full.
    ASSERT_EQ(a.Info.bmiHeader.biSizeImage, b.Info.bmiHeader.biSizeImage);
    EXPECT_EQ(std::memcmp(a.PixelData, b.PixelData, a.Info.bmiHeader.biSizeImage), 0);

    // Without a hook the warning is dropped.
    EXPECT_NO_THROW(Decode(png));
}

TEST(Png, HostileSizesAreRefusedBeforeAllocating) {
    // An 8-bit truecolour file whose IHDR width and height are replaced in each case.
    const std::vector<uint8_t> good = ReadFile(kSuite + "basn2c08.png");
    const struct {
        uint32_t width, height;
        const char* contains;
    } cases[] = {
        {100000, 100000, "over the limit of 268435456 pixels"},
        {1u << 28, 2, "over the limit of 268435456 pixels"},
        {16384, 16384, "needs more data than the"},  // 2^28 pixels, but from a file of a few hundred bytes
        {3000, 3000, "needs more data than the"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> png = good;
        // Bytes 16 and 20 are IHDR's width and height.
        PutBe32(&png[16], c.width);
        PutBe32(&png[20], c.height);
        FixCrc(png, 8);
        const std::string got = DecodeError(png);
        // The message must contain the phrase for this case and name PNG.
        EXPECT_NE(got.find(c.contains), std::string::npos) << got;
        EXPECT_NE(got.find("PNG"), std::string::npos) << got;
    }
}

// The gate's refusal names the bits per pixel the file holds (up to what the
// decoded picture keeps), not a placeholder.
TEST(Png, SizeRefusalNamesTheFilesBitDepth) {
    const std::vector<uint8_t> good = ReadFile(kSuite + "basn0g08.png");
    const struct {
        uint8_t depth, colorType;
        const char* bits;
    } cases[] = {{8, 0, "of 8 bits"}, {1, 0, "of 1 bits"}, {16, 0, "of 8 bits"}, {8, 2, "of 24 bits"},
                 {4, 0, "of 4 bits"}, {8, 4, "of 8 bits"}, {8, 6, "of 24 bits"}};
    for (const auto& c : cases) {
        // Traces depth * 10 + colour type, so depth 16 grey shows as 160.
        SCOPED_TRACE(static_cast<int>(c.depth) * 10 + c.colorType);
        std::vector<uint8_t> png = good;
        PutBe32(&png[16], 1);
        PutBe32(&png[20], 90000000);  // rows of 4 bytes plus a row-table entry each: over the byte limit
        png[24] = c.depth;
        png[25] = c.colorType;
        FixCrc(png, 8);
        // 90000000 rows of 12 bytes make 1080000000 bytes, over 2^30 = 1073741824; 16-bit grey is
        // named as 8 bits and grey with alpha as 8, RGBA as 24, as the decoded picture keeps them.
        EXPECT_EQ(DecodeError(png), std::string("PNG picture too large: 1 x 90000000 pixels ") + c.bits +
                                        " need 1080000000 bytes, over the limit of 1073741824 bytes");
    }
}

TEST(Png, TruncatedFilesFailCleanly) {
    const std::vector<uint8_t> good = ReadFile(kSuite + "basi6a16.png");
    // Prefixes in steps of 97 bytes, from empty upward, must each throw EPNGError and nothing
    // else.
    for (size_t cut = 0; cut < good.size(); cut += 97) {
        const std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_THROW(Decode(part), EPNGError) << cut;
    }
}

}  // namespace
}  // namespace velorin
