// SPDX-License-Identifier: GPL-2.0-or-later
// Hostile pictures against every decoder's resource bounds: headers that
// claim a huge picture, data that would inflate to one, GIF files with
// hundreds of large frames or megabytes of extensions, and TIFF directory
// loops. Each is built byte by byte here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AllocProbe.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"
#include "import/bmp/BmpGraphic.h"
#include "import/gif/GifGraphic.h"

namespace velorin {
namespace {

using Bytes = std::vector<uint8_t>;
using hardening::TAllocProbe;

constexpr uint64_t MB = 1u << 20;

// Little helpers for building files.
void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<uint8_t>(v)); }
void Put16(Bytes& b, unsigned v) { Put8(b, v & 0xFF), Put8(b, (v >> 8) & 0xFF); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }
void Put32BE(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) Put8(b, (v >> s) & 0xFF);
}
void PutText(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }
void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

// Enough zero bytes for a picture of w x h at the given bits per pixel, but
// never more than a small file holds.
Bytes Zeros(uint64_t w, uint64_t h, unsigned bits, uint64_t cap = 1 << 16) {
    return Bytes(static_cast<size_t>(std::min<uint64_t>((w * bits + 31) / 32 * 4 * h, cap)), 0);
}

// ---- GIF

// Screen of the given size with a 2-entry global table.
Bytes GifHeader(unsigned screenW, unsigned screenH) {
    Bytes b;
    PutText(b, "GIF89a");
    Put16(b, screenW), Put16(b, screenH);
    Put8(b, 0x80), Put8(b, 0), Put8(b, 0);
    for (int i = 0; i < 6; ++i) Put8(b, i < 3 ? 0 : 255);
    return b;
}

// One image: Clear, literal 0, End at minimum code size 2 (one pixel of
// data), then `padding` bytes of image data past the End code.
void GifFrame(Bytes& b, unsigned w, unsigned h, uint64_t padding = 0) {
    Put8(b, 0x2C);
    Put16(b, 0), Put16(b, 0), Put16(b, w), Put16(b, h);
    Put8(b, 0);
    Put8(b, 2), Put8(b, 2), Put8(b, 0x44), Put8(b, 0x01);
    for (; padding > 0; padding -= std::min<uint64_t>(padding, 255)) {
        const auto n = static_cast<uint8_t>(std::min<uint64_t>(padding, 255));
        Put8(b, n);
        b.insert(b.end(), n, 0);
    }
    Put8(b, 0);
}

Bytes Gif(unsigned screenW, unsigned screenH, unsigned frameW, unsigned frameH, int frames = 1, uint64_t padding = 0) {
    Bytes b = GifHeader(screenW, screenH);
    for (int i = 0; i < frames; ++i) GifFrame(b, frameW, frameH, padding);
    Put8(b, 0x3B);
    return b;
}

// The least padding that gives a w x h image (beyond the free pixels) as
// many data bytes as the densest stream of that size needs: 12 bits per
// 4096 pixels, less the 2 bytes GifFrame always writes.
uint64_t GifPaddingFor(unsigned w, unsigned h) {
    const uint64_t pixels = uint64_t{w} * h;
    if (pixels <= PixelsFreeOfData) return 0;
    const uint64_t bytes = ((pixels - PixelsFreeOfData) * 12 + 8 * 4096 - 1) / (8 * 4096);
    return bytes > 2 ? bytes - 2 : 0;
}

// ---- PNG

void PngChunk(Bytes& b, const char* type, const Bytes& data) {
    Put32BE(b, static_cast<uint32_t>(data.size()));
    Bytes body;
    PutText(body, type);
    PutBytes(body, data);
    PutBytes(b, body);
    Put32BE(b, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes Png(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, const Bytes& idat) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32BE(ihdr, w), Put32BE(ihdr, h);
    Put8(ihdr, depth), Put8(ihdr, colorType), Put8(ihdr, 0), Put8(ihdr, 0), Put8(ihdr, 0);
    PngChunk(b, "IHDR", ihdr);
    PngChunk(b, "IDAT", idat);
    PngChunk(b, "IEND", {});
    return b;
}

// 20000 x 20000 one-bit grey: every row of zeros, genuinely compressed. The
// file is tens of KB and would decode to 400 million pixels.
Bytes PngBomb() {
    const uint32_t side = 20000;
    const Bytes raw(static_cast<size_t>(side) * (1 + side / 8), 0);
    return Png(side, side, 1, 0, Deflate(raw));
}

// ---- BMP

Bytes Bmp(int32_t w, int32_t h, uint16_t bits, const Bytes& pixels, uint32_t compression = 0) {
    Bytes b;
    const uint32_t palette = bits <= 8 ? (4u << bits) : 0;
    PutText(b, "BM");
    Put32(b, 54 + palette + static_cast<uint32_t>(pixels.size())), Put32(b, 0), Put32(b, 54 + palette);
    Put32(b, 40), Put32(b, static_cast<uint32_t>(w)), Put32(b, static_cast<uint32_t>(h));
    Put16(b, 1), Put16(b, bits), Put32(b, compression), Put32(b, 0);
    Put32(b, 2835), Put32(b, 2835), Put32(b, 0), Put32(b, 0);
    b.resize(b.size() + palette, 0x55);
    PutBytes(b, pixels);
    return b;
}

// An RLE8 bitmap whose data is End of bitmap at once, then `padding` bytes
// (data past the end still counts as data).
Bytes BmpRle8(int32_t w, int32_t h, uint64_t padding = 0) {
    Bytes data{0, 1};
    data.resize(data.size() + padding, 0);
    return Bmp(w, h, 8, data, 1);
}

// The least padding that lets BmpRle8 claim w x h pixels.
uint64_t BmpRlePaddingFor(uint64_t w, uint64_t h) {
    const uint64_t pixels = w * h;
    if (pixels <= PixelsFreeOfData) return 0;
    const uint64_t bytes = (pixels - PixelsFreeOfData + TBitmap::RlePixelsPerByte - 1) / TBitmap::RlePixelsPerByte;
    return bytes > 2 ? bytes - 2 : 0;
}

// ---- TIFF (little-endian, one strip)

struct TiffEntry {
    uint16_t tag, type;
    uint32_t value;
};

// A directory at offset 8 with the entries (sorted by tag), followed by the
// strip; nextIfd 0 ends the chain, anything else points at another directory.
Bytes Tiff(std::vector<TiffEntry> entries, const Bytes& strip, uint32_t nextIfd = 0) {
    Bytes b = {'I', 'I', 42, 0};
    Put32(b, 8);
    const uint32_t stripOffset = 8 + 2 + 12 * static_cast<uint32_t>(entries.size() + 2) + 4;
    entries.push_back({273, 4, stripOffset});                          // StripOffsets
    entries.push_back({279, 4, static_cast<uint32_t>(strip.size())});  // StripByteCounts
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& c) { return a.tag < c.tag; });
    Put16(b, static_cast<unsigned>(entries.size()));
    for (const TiffEntry& e : entries) {
        Put16(b, e.tag), Put16(b, e.type), Put32(b, 1);
        if (e.type == 3)
            Put16(b, e.value), Put16(b, 0);
        else
            Put32(b, e.value);
    }
    Put32(b, nextIfd);
    PutBytes(b, strip);
    return b;
}

Bytes TiffGrey(uint32_t w, uint32_t h, uint16_t bits, uint16_t compression, const Bytes& strip, uint32_t nextIfd = 0) {
    return Tiff(
        {{256, 4, w}, {257, 4, h}, {258, 3, bits}, {259, 3, compression}, {262, 3, 1}, {277, 3, 1}, {278, 4, h}}, strip,
        nextIfd);
}

// ---- TGA, PCX, ICO

Bytes Tga(uint8_t imageType, uint16_t w, uint16_t h, const Bytes& data) {
    Bytes b = {0, 0, imageType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, w), Put16(b, h), Put8(b, 24), Put8(b, 0);
    PutBytes(b, data);
    return b;
}

Bytes Pcx(uint16_t w, uint16_t h, uint8_t planes) {
    Bytes b = {10, 5, 1, 8};
    Put16(b, 0), Put16(b, 0), Put16(b, w - 1), Put16(b, h - 1), Put16(b, 72), Put16(b, 72);
    b.resize(16 + 48, 0);
    Put8(b, 0), Put8(b, planes), Put16(b, (w + 1) & ~1u), Put16(b, 1);
    b.resize(128, 0);
    // Every row encoded on its own: runs of up to 63 zero bytes per plane
    // line (capped at a small file).
    const unsigned line = (w + 1) & ~1u;
    for (uint64_t row = 0; row < uint64_t{h} * planes && b.size() < 16384; ++row)
        for (unsigned done = 0; done < line; done += 63) Put8(b, 0xC0 | std::min(63u, line - done)), Put8(b, 0);
    if (planes == 1) Put8(b, 12), b.resize(b.size() + 768, 0);
    return b;
}

// The directory entry's size bytes say 0 (256) for anything that large.
Bytes IcoWith(const Bytes& image, uint32_t w, uint32_t h) {
    Bytes b;
    Put16(b, 0), Put16(b, 1), Put16(b, 1);
    Put8(b, w < 256 ? w : 0), Put8(b, h < 256 ? h : 0), Put8(b, 0), Put8(b, 0), Put16(b, 1), Put16(b, 32);
    Put32(b, static_cast<uint32_t>(image.size())), Put32(b, 22);
    PutBytes(b, image);
    return b;
}

// A bitmap header inside an icon (height counts the mask too).
Bytes IcoBmp(int32_t w, int32_t h) {
    Bytes b;
    Put32(b, 40), Put32(b, static_cast<uint32_t>(w)), Put32(b, static_cast<uint32_t>(2 * h));
    Put16(b, 1), Put16(b, 32);
    b.resize(40, 0);
    PutBytes(b, Zeros(w, h, 32));
    PutBytes(b, Zeros(w, h, 1));
    return b;
}

// ---- decoding

// Loads as the program does; a GIF also hands out its current image, which is
// where its pixels are decoded.
void Decode(const std::string& ext, const Bytes& file) {
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder(ext)->Create();
    TStream stream(file);
    graphic->LoadFromStream(stream);
    if (auto* gif = dynamic_cast<TGIFImage*>(graphic.get())) gif->CurrentBitmap();
}

// Each case builds its file for any size: small, it must load (so the file
// is sound), huge, it must be refused.
struct HugeCase {
    const char* name;
    const char* ext;
    Bytes (*make)(uint32_t w, uint32_t h);
};

Bytes PngZeros(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, unsigned channels, uint64_t cap = 1 << 16) {
    const uint64_t row = 1 + (uint64_t{w} * depth * channels + 7) / 8;
    return Png(w, h, depth, colorType, Deflate(Bytes(static_cast<size_t>(std::min<uint64_t>(row * h, cap)), 0)));
}

// Rows of zero bytes as PackBits runs, each row encoded on its own.
Bytes PackBitsZeros(uint32_t rowBytes, uint32_t rows) {
    Bytes runs;
    for (uint32_t row = 0; row < rows && runs.size() < 16384; ++row)
        for (uint32_t left = rowBytes; left > 0 && runs.size() < 16384;) {
            const uint32_t n = std::min(left, 128u);
            Put8(runs, 257 - n), Put8(runs, 0);
            left -= n;
        }
    return runs;
}

Bytes TgaRleZeros(uint64_t pixels) {
    Bytes runs;
    for (uint64_t done = 0; done < pixels && runs.size() < 16384; done += 128)
        Put8(runs, 0xFF), Put8(runs, 0), Put8(runs, 0), Put8(runs, 0);
    return runs;
}

const HugeCase kHugeCases[] = {
    {"gif_frame", "gif", [](uint32_t w, uint32_t h) { return Gif(w, h, w, h); }},
    {"gif_frame_in_small_screen", "gif", [](uint32_t w, uint32_t h) { return Gif(16, 16, w, h); }},
    {"png_rgb", "png", [](uint32_t w, uint32_t h) { return PngZeros(w, h, 8, 2, 3); }},
    {"png_grey1", "png", [](uint32_t w, uint32_t h) { return PngZeros(w, h, 1, 0, 1); }},
    {"bmp_24bit", "bmp", [](uint32_t w, uint32_t h) { return Bmp(w, h, 24, Zeros(w, h, 24)); }},
    {"bmp_1bit", "bmp", [](uint32_t w, uint32_t h) { return Bmp(w, h, 1, Zeros(w, h, 1)); }},
    {"bmp_topdown_8bit", "bmp",
     [](uint32_t w, uint32_t h) { return Bmp(w, -static_cast<int32_t>(h), 8, Zeros(w, h, 8)); }},
    {"tiff_grey8", "tif", [](uint32_t w, uint32_t h) { return TiffGrey(w, h, 8, 1, Zeros(w, h, 8)); }},
    {"tiff_bilevel", "tif", [](uint32_t w, uint32_t h) { return TiffGrey(w, h, 1, 1, Zeros(w, h, 1)); }},
    {"tiff_packbits", "tif", [](uint32_t w, uint32_t h) { return TiffGrey(w, h, 8, 32773, PackBitsZeros(w, h)); }},
    {"tga_truecolor", "tga", [](uint32_t w, uint32_t h) { return Tga(2, w, h, Zeros(w * 3, h, 8)); }},
    {"tga_rle", "tga", [](uint32_t w, uint32_t h) { return Tga(10, w, h, TgaRleZeros(uint64_t{w} * h)); }},
    {"pcx_256color", "pcx", [](uint32_t w, uint32_t h) { return Pcx(w, h, 1); }},
    {"pcx_truecolor", "pcx", [](uint32_t w, uint32_t h) { return Pcx(w, h, 3); }},
    {"ico_bmp", "ico", [](uint32_t w, uint32_t h) { return IcoWith(IcoBmp(w, h), w, h); }},
    {"ico_png", "ico", [](uint32_t w, uint32_t h) { return IcoWith(PngZeros(w, h, 8, 6, 4), w, h); }},
};

// Loads and shows the picture at its own size, as the program does.
void DecodeAndCopy(const std::string& ext, const Bytes& file, int32_t w, int32_t h) {
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder(ext)->Create();
    TStream stream(file);
    graphic->LoadFromStream(stream);
    const TFastDIB* gif = nullptr;
    if (auto* g = dynamic_cast<TGIFImage*>(graphic.get())) gif = &g->CurrentBitmap();
    EXPECT_EQ(gif ? gif->Width() : graphic->Width(), w);
    EXPECT_EQ(gif ? gif->Height() : graphic->Height(), h);
}

class HugePicture : public testing::TestWithParam<HugeCase> {};

TEST_P(HugePicture, SmallVersionLoads) {
    EXPECT_NO_THROW(DecodeAndCopy(GetParam().ext, GetParam().make(16, 12), 16, 12));
}

// The header alone must sink these: no decoder may allocate anything near
// the claimed size (one bit per pixel would already be over 500 MB).
TEST_P(HugePicture, HugeVersionFailsWithoutAllocatingIt) {
    const Bytes file = GetParam().make(65534, 65535);
    TAllocProbe probe;
    EXPECT_THROW(Decode(GetParam().ext, file), Exception);
    EXPECT_LT(probe.LargestBytes(), 32 * MB) << "file of " << file.size() << " bytes";
    EXPECT_LT(probe.PeakBytes(), 64 * MB) << "file of " << file.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Decoders, HugePicture, testing::ValuesIn(kHugeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- WebP, AVIF, HEIF: test pictures of tests/data with their size fields
// patched to claim far more than the file holds.

Bytes Fixture(const std::string& name) {
    std::ifstream in(std::string(VELORIN_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The 'ispe' property (AVIF, HEIF): width and height, big-endian.
Bytes WithIspe(Bytes file, uint32_t w, uint32_t h) {
    const std::string text(file.begin(), file.end());
    const size_t at = text.find("ispe");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return file;
    for (int i = 0; i < 4; ++i) {
        file[at + 8 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
        file[at + 12 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    return file;
}

// A lossless WebP's header: width and height less one, 14 bits each.
Bytes WithVp8lSize(Bytes file, uint32_t w, uint32_t h) {
    const uint32_t v = (w - 1) | (h - 1) << 14;
    for (int i = 0; i < 4; ++i) file[21 + i] = static_cast<uint8_t>(v >> (8 * i));
    return file;
}

// Tiny files whose data genuinely inflates to far more pixels than any
// picture may have: refused before the pixels are allocated.
TEST(DecompressionBomb, RefusedBeforeMemoryIsTouched) {
    struct Bomb {
        const char* ext;
        Bytes file;
    };
    const Bomb bombs[] = {{"png", PngBomb()},
                          {"gif", Gif(16000, 16000, 16000, 16000)},
                          {"bmp", BmpRle8(16000, 16000)},
                          {"tif", TiffGrey(20000, 20000, 1, 8, Deflate(Bytes(20000u / 8 * 20000u, 0)))},
                          // Within the gate; the claim is what the file's size refuses.
                          {"webp", WithVp8lSize(Fixture("webp/lossless.webp"), 16383, 16383)},
                          {"avif", WithIspe(Fixture("avif/lossy.avif"), 16000, 16000)},
                          {"heic", WithIspe(Fixture("heif/irot-1-imir-0.heic"), 16000, 16000)}};
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.ext);
        EXPECT_LT(bomb.file.size(), 2 * MB);
        TAllocProbe probe;
        EXPECT_THROW(Decode(bomb.ext, bomb.file), Exception);
        EXPECT_LT(probe.PeakBytes(), 64 * MB);
    }
}

// A chunk length is only a claim: an ancillary chunk that says it holds
// hundreds of megabytes in a file of a few hundred bytes must not get them.
TEST(ChunkLengths, HugeClaimedChunkIsNotAllocated) {
    Bytes png = PngZeros(16, 12, 8, 2, 3);
    png.resize(8 + 25);        // signature and IHDR
    Put32BE(png, 687865893u);  // tEXt of 687 MB, then the file ends
    PutText(png, "tEXt");
    PutText(png, "Comment");
    png.push_back(0);
    const struct {
        const char* ext;
        Bytes file;
    } cases[] = {{"png", png}, {"ico", IcoWith(png, 16, 12)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        TAllocProbe probe;
        try {
            Decode(c.ext, c.file);
        } catch (const Exception&) {
            // refusing the file is fine; allocating the claim is not
        }
        EXPECT_LT(probe.LargestBytes(), 32 * MB) << c.ext;
    }
}

// A metafile's header names its largest record; the renderer sizes a buffer
// from that number, so a header that claims gigabytes in a tiny file must not
// get them (the drawing happens when the picture is copied).
Bytes Wmf(uint32_t maxRecordWords) {
    Bytes b;
    Put32(b, 0x9AC6CDD7u), Put16(b, 0);                        // placeable key, handle
    Put16(b, 0), Put16(b, 0), Put16(b, 1440), Put16(b, 1440);  // bounding box
    Put16(b, 1440), Put32(b, 0);                               // units per inch, reserved
    uint16_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) sum ^= static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
    Put16(b, sum);
    Put16(b, 1), Put16(b, 9), Put16(b, 0x300);  // memory metafile, header words, version
    Put32(b, 9 + 3), Put16(b, 0), Put32(b, maxRecordWords), Put16(b, 0);
    Put32(b, 3), Put16(b, 0);  // end-of-file record
    return b;
}

TEST(MetafileRecords, ClaimedRecordSizeIsNotAllocated) {
    for (const uint32_t words : {3u, 0x40000000u}) {
        SCOPED_TRACE(words);
        const Bytes file = Wmf(words);
        std::unique_ptr<TGraphic> graphic = FindPictureDecoder("wmf")->Create();
        TAllocProbe probe;
        try {
            TStream stream(file);
            graphic->LoadFromStream(stream);
            TFastDIB target;
            target.SetSize(graphic->Width(), graphic->Height(), 24);
            graphic->DrawInto(target);
        } catch (const Exception&) {}
        EXPECT_LT(probe.LargestBytes(), 32 * MB) << "largest record claimed: " << words << " words";
    }
}

// Deflate of n zero bytes, streamed (n may be far more than fits in memory
// comfortably).
Bytes DeflateZeros(uint64_t n) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes out, chunk(1 << 16);
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
        const uint64_t take = std::min<uint64_t>(n, zeros.size());
        n -= take;
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(take);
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

// Few columns and very many rows: within the pixel limit, but every row costs
// a row-table entry and padding. Files whose data genuinely holds every row
// (a few hundred KB of deflate) must be refused by the allocation gate before
// anything near the picture is allocated; formats whose height field stops
// at 65535 load such a picture within a small budget.
TEST(TallPictures, RefusedByTheGateOrLoadedWithinBounds) {
    constexpr uint32_t rows = 250000000;
    Bytes rle = {0, 1};  // RLE8: end of line (the rest of the picture stays empty)
    Put8(rle, 0), Put8(rle, 1);
    const Bytes tallPng = Png(1, rows, 8, 0, DeflateZeros(2ull * rows));
    const std::string gate = "over the limit of 1073741824 bytes";
    const struct {
        const char* name;
        const char* ext;
        Bytes file;
        std::string refusal;  // a part of the message; empty: the picture loads
    } cases[] = {
        {"png grey, deflate", "png", tallPng, gate},
        {"tiff grey, deflate", "tif", TiffGrey(1, rows, 8, 8, DeflateZeros(rows)), gate},
        {"tiff grey, uncompressed and short", "tif", TiffGrey(1, rows, 8, 1, Bytes(64, 0)), gate},
        {"bmp rle8", "bmp",
         [&] {
             Bytes b = Bmp(1, static_cast<int32_t>(rows), 8, rle);
             b[30] = 1;  // BI_RLE8
             return b;
         }(),
         "Bitmap image is not valid"},  // the bitmap decoder's one message
        // An icon passes over entries it cannot hold; with none left it is invalid.
        {"ico with a png entry", "ico", IcoWith(tallPng, 1, 0), "Icon image is not valid"},
        {"tga rle at 65535 rows", "tga", Tga(10, 1, 65535, TgaRleZeros(65535)), ""},
        {"gif at 65535 rows", "gif", Gif(1, 65535, 1, 65535), ""},
        {"pcx at 65535 rows", "pcx",
         [] {
             Bytes b = Pcx(1, 65535, 3);
             b.resize(128);
             for (uint64_t done = 0; done < 3 * 2 * 65535ull; done += 63) Put8(b, 0xFF), Put8(b, 0);
             return b;
         }(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        TAllocProbe probe;
        try {
            Decode(c.ext, c.file);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_LT(probe.PeakBytes(), 64 * MB) << message;
        if (c.refusal.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    }
}

// A picture of fewer bits that the caller takes as 24 bits (what every load
// of the core does) is widened where it was decoded: at most a third above
// the 24-bit result, pixels and row table, never a second full copy. Before,
// a grey picture held its 8-bit form beside the 24-bit copy, and libpng's
// row-address table beside the picture's own.
TEST(DecodePeak, WidenedToTwentyFourBitsWithoutASecondCopy) {
    constexpr uint32_t tall = 4000000;
    const struct {
        const char* name;
        const char* ext;
        uint32_t w, h;
        Bytes file;
    } cases[] = {
        {"png grey 2048 x 2048", "png", 2048, 2048, PngZeros(2048, 2048, 8, 0, 1, UINT64_MAX)},
        {"png grey interlaced", "png", 1024, 1024,
         [] {
             // Adam7: the seven passes' rows, each with its filter byte.
             const uint32_t side = 1024, pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
             uint64_t raw = 0;
             for (const auto& p : pass)
                 raw += uint64_t{(side - p[1] + p[3] - 1) / p[3]} * (1 + (side - p[0] + p[2] - 1) / p[2]);
             Bytes b = Png(side, side, 8, 0, Deflate(Bytes(static_cast<size_t>(raw), 0)));
             b[28] = 1;
             const uLong crc = crc32(0, &b[12], 17);
             for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
             return b;
         }()},
        {"png grey 1 x 4000000", "png", 1, tall, Png(1, tall, 8, 0, DeflateZeros(2ull * tall))},
        {"png 4-bit palette", "png", 2048, 2048,
         [] {
             Bytes b = PngZeros(2048, 2048, 4, 3, 1, UINT64_MAX);
             Bytes plte;
             for (int i = 0; i < 16 * 3; ++i) Put8(plte, i * 5);
             Bytes out(b.begin(), b.begin() + 33);
             PngChunk(out, "PLTE", plte);
             out.insert(out.end(), b.begin() + 33, b.end());
             return out;
         }()},
        {"tiff grey 1 x 4000000", "tif", 1, tall, TiffGrey(1, tall, 8, 8, DeflateZeros(tall))},
        {"bmp 8-bit 2048 x 2048", "bmp", 2048, 2048, Bmp(2048, 2048, 8, Bytes(2048 * 2048, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t result = DecodedPictureBytes(c.w, c.h, 24);
        TAllocProbe probe;
        std::unique_ptr<TGraphic> graphic = FindPictureDecoder(c.ext)->Create();
        TStream stream(c.file);
        graphic->LoadFromStream(stream, {}, TDecodeOptions{true, false});
        TFastDIB picture;
        ASSERT_TRUE(graphic->TakeTrueColor(picture));
        graphic.reset();
        EXPECT_EQ(picture.BitCount(), 24);
        EXPECT_EQ(picture.Width(), static_cast<int32_t>(c.w));
        EXPECT_EQ(picture.Height(), static_cast<int32_t>(c.h));
        EXPECT_LE(probe.PeakBytes(), result + result / 3) << "result " << result;
    }
}

// The probe itself: a sound 4096 x 4096 grey picture shows its 16 MB.
TEST(AllocProbe, SeesWhatADecoderAllocates) {
    const Bytes file = PngZeros(4096, 4096, 8, 0, 1, UINT64_MAX);
    TAllocProbe probe;
    Decode("png", file);
    EXPECT_GE(probe.PeakBytes(), 16 * MB);
}

// A big logical screen is only a number: the picture is its small image.
TEST(GifBounds, HugeScreenWithSmallImageLoadsSmall) {
    const Bytes file = Gif(65535, 65535, 3, 2);
    TAllocProbe probe;
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder("gif")->Create();
    TStream stream(file);
    graphic->LoadFromStream(stream);
    auto& gif = dynamic_cast<TGIFImage&>(*graphic);
    EXPECT_EQ(gif.Width(), 65535);
    EXPECT_EQ(gif.CurrentBitmap().Width(), 3);
    EXPECT_EQ(gif.CurrentBitmap().Height(), 2);
    EXPECT_LT(probe.PeakBytes(), 16 * MB);
}

// Every image of a GIF is decoded; hundreds of large ones must not add up to
// hundreds of times the picture that is shown.
TEST(GifBounds, HundredsOfLargeFramesStayBounded) {
    // 300 x 16 MB of 8-bit pixels, each image with data enough to fill it
    const Bytes file = Gif(4096, 4096, 4096, 4096, 300, GifPaddingFor(4096, 4096));
    TAllocProbe probe;
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder("gif")->Create();
    TStream stream(file);
    try {
        graphic->LoadFromStream(stream);
        auto& gif = dynamic_cast<TGIFImage&>(*graphic);
        EXPECT_EQ(gif.CurrentBitmap().Width(), 4096);
    } catch (const Exception&) {
        // refusing the file is bounded too
    }
    EXPECT_LT(probe.PeakBytes(), 1024 * MB);
}

// Few bytes may claim a moderate image (a cut-off download shows white where
// the data ends), but a huge one only with the data that could fill it.
TEST(GifBounds, ImageSizeIsBoundedByItsData) {
    const unsigned w = 8192, h = 4096;  // 8 x the size few bytes may claim
    EXPECT_NO_THROW(DecodeAndCopy("gif", Gif(16, 16, 2048, 2048), 2048, 2048));
    EXPECT_THROW(Decode("gif", Gif(16, 16, w, h, 1, GifPaddingFor(w, h) - 1)), Exception);
    EXPECT_NO_THROW(DecodeAndCopy("gif", Gif(16, 16, w, h, 1, GifPaddingFor(w, h)), w, h));
}

// The same for run-length bitmaps, whose skipped pixels need no data.
TEST(BmpBounds, RunLengthPictureSizeIsBoundedByItsData) {
    const unsigned w = 8192, h = 4096;
    EXPECT_NO_THROW(DecodeAndCopy("bmp", BmpRle8(2048, 2048), 2048, 2048));
    EXPECT_THROW(Decode("bmp", BmpRle8(w, h, BmpRlePaddingFor(w, h) - 1)), Exception);
    EXPECT_NO_THROW(DecodeAndCopy("bmp", BmpRle8(w, h, BmpRlePaddingFor(w, h)), w, h));
}

TEST(GifBounds, HundredsOfSmallFramesLoad) {
    const Bytes file = Gif(8, 8, 8, 8, 500);
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder("gif")->Create();
    TStream stream(file);
    graphic->LoadFromStream(stream);
    EXPECT_EQ(dynamic_cast<TGIFImage&>(*graphic).FrameCount(), 500);
}

// Megabytes of extensions ahead of one small image: memory stays a small
// multiple of the file, and the image still loads.
struct ExtensionFlood {
    const char* name;
    Bytes (*make)();
};

const ExtensionFlood kFloods[] = {
    {"comment_8MB_in_one_extension",
     [] {
         Bytes b = GifHeader(4, 4);
         Put8(b, 0x21), Put8(b, 0xFE);
         for (int i = 0; i < 32768; ++i) Put8(b, 255), b.resize(b.size() + 255, 'x');
         Put8(b, 0);
         GifFrame(b, 4, 4);
         Put8(b, 0x3B);
         return b;
     }},
    {"one_million_graphic_controls",
     [] {
         Bytes b = GifHeader(4, 4);
         for (int i = 0; i < 1000000; ++i) {
             const uint8_t gce[] = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
             b.insert(b.end(), std::begin(gce), std::end(gce));
         }
         GifFrame(b, 4, 4);
         Put8(b, 0x3B);
         return b;
     }},
    {"application_8MB",
     [] {
         Bytes b = GifHeader(4, 4);
         Put8(b, 0x21), Put8(b, 0xFF), Put8(b, 11);
         PutText(b, "NETSCAPE2.0");
         for (int i = 0; i < 32768; ++i) Put8(b, 255), b.resize(b.size() + 255, 1);
         Put8(b, 0);
         GifFrame(b, 4, 4);
         Put8(b, 0x3B);
         return b;
     }},
    {"unknown_label_8MB",
     [] {
         Bytes b = GifHeader(4, 4);
         Put8(b, 0x21), Put8(b, 0x77);
         for (int i = 0; i < 32768; ++i) Put8(b, 255), b.resize(b.size() + 255, 2);
         Put8(b, 0);
         GifFrame(b, 4, 4);
         Put8(b, 0x3B);
         return b;
     }},
};

class GifExtensionFlood : public testing::TestWithParam<ExtensionFlood> {};

TEST_P(GifExtensionFlood, StaysBoundedAndLoads) {
    const Bytes file = GetParam().make();
    TAllocProbe probe;
    std::unique_ptr<TGraphic> graphic = FindPictureDecoder("gif")->Create();
    TStream stream(file);
    graphic->LoadFromStream(stream);
    EXPECT_EQ(dynamic_cast<TGIFImage&>(*graphic).CurrentBitmap().Width(), 4);
    EXPECT_LT(probe.PeakBytes(), 16 * file.size() + 16 * MB) << "file of " << file.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Gif, GifExtensionFlood, testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory chain that comes back to itself or to the first directory ends;
// the first image is the picture.
TEST(TiffBounds, DirectoryLoopsTerminate) {
    const Bytes strip(64, 0x80);
    const Bytes toSelf = TiffGrey(8, 8, 8, 1, strip, 8);
    // A second directory, a copy of the first, whose successor is the first.
    Bytes twoLoop = TiffGrey(8, 8, 8, 1, strip, 0);
    const size_t ifdSize = 2 + 12 * size_t{twoLoop[8]} + 4;
    if (twoLoop.size() % 2) twoLoop.push_back(0);
    const uint32_t second = static_cast<uint32_t>(twoLoop.size());
    twoLoop.insert(twoLoop.end(), twoLoop.begin() + 8, twoLoop.begin() + 8 + static_cast<long>(ifdSize));
    std::memcpy(&twoLoop[8 + ifdSize - 4], &second, 4);
    const uint32_t first = 8;
    std::memcpy(&twoLoop[twoLoop.size() - 4], &first, 4);
    for (const Bytes& file : {toSelf, twoLoop}) {
        std::unique_ptr<TGraphic> graphic = FindPictureDecoder("tif")->Create();
        TStream stream(file);
        graphic->LoadFromStream(stream);
        EXPECT_EQ(graphic->Width(), 8);
        EXPECT_EQ(graphic->Height(), 8);
    }
}

}  // namespace
}  // namespace velorin
