// SPDX-License-Identifier: GPL-2.0-or-later
// Loading picture files into 24-bit buffers as the generator and the previews do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <jpeglib.h>

#include "../import/DecodeTestSupport.h"
#include "../import/gif_encoder.h"
#include "CoreTestSupport.h"
#include "core/Generator.h"
#include "core/PictureImport.h"
#include "imaging/Exception.h"
#include "import/Graphic.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::At;

class PictureImport : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/velorin-import-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

TEST_F(PictureImport, AnythingUnreadableBecomesOnePixel) {
    const std::string cases[] = {
        "",                                       // no name: the loader is not asked
        (dir_ / "missing.png").string(),          // no such file
        File("garbage.png", "not a png at all"),  // cannot be decoded
        File("picture.xyz", "whatever"),          // no decoder for the extension
        File("empty.jpg", ""),                    // nothing in it
    };
    for (const std::string& name : cases) {
        TFastDIB buffer;
        testing::MakeUniform(buffer, 5, 5, {1, 2, 3});
        LoadPictureToDIB(name, buffer, 24);
        EXPECT_EQ(buffer.Width(), 1) << name;
        EXPECT_EQ(buffer.Height(), 1) << name;
        EXPECT_EQ(buffer.BitCount(), 24) << name;
    }
}

TEST_F(PictureImport, PaletteAndGreyPicturesArriveAsTwentyFourBits) {
    // PngSuite: 32 x 32 palette and grey pictures; the upper-case copy takes the same path.
    const std::string suite = std::string(VELORIN_TEST_DATA) + "/pngsuite/";
    fs::copy_file(suite + "basn3p08.png", dir_ / "UPPER.PNG");
    for (const std::string& name : {suite + "basn3p08.png", suite + "basn0g08.png", (dir_ / "UPPER.PNG").string()}) {
        TFastDIB buffer, checked;
        LoadPictureToDIB(name, buffer, 24);
        ASSERT_EQ(buffer.Width(), 32) << name;
        ASSERT_EQ(buffer.Height(), 32) << name;
        ASSERT_EQ(buffer.BitCount(), 24) << name;
        LoadPictureToDIBChecked(name, checked);
        ASSERT_EQ(checked.Width(), 32);
        EXPECT_EQ(0, std::memcmp(buffer.PixelData, checked.PixelData, buffer.Info.bmiHeader.biSizeImage)) << name;
        // Not a blank buffer: the picture's colours arrived.
        std::set<uint32_t> colours;
        for (int top = 0; top < 32; ++top)
            for (int x = 0; x < 32; ++x) {
                const TPixelBGR p = At(buffer, top, x);
                colours.insert(p.b | (p.g << 8) | (p.r << 16));
            }
        EXPECT_GT(colours.size(), 8u) << name;
    }
}

TEST_F(PictureImport, GifGivesItsFirstImageAtTheImagesOwnSize) {
    using namespace giftest;
    // A 20 x 20 screen holding one 10 x 5 image: colour 1 left half, colour 2 right half.
    Bytes pixels;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) pixels.push_back(x < 5 ? 1 : 2);
    Bytes gif = Screen(20, 20, {0x000000, 0xFF0000, 0x0000FF, 0xFFFFFF}, 1);
    Append(gif, Image(3, 4, 10, 5, 0, {}, 2, LzwEncode(pixels, 2)));
    gif.push_back(0x3B);
    const std::string path = File("small.gif", std::string(gif.begin(), gif.end()));

    TFastDIB buffer;
    LoadPictureToDIB(path, buffer, 24);
    ASSERT_EQ(buffer.Width(), 10);
    ASSERT_EQ(buffer.Height(), 5);
    EXPECT_EQ(At(buffer, 0, 0), (TPixelBGR{0, 0, 255}));
    EXPECT_EQ(At(buffer, 4, 9), (TPixelBGR{255, 0, 0}));
}

TEST_F(PictureImport, CheckedLoadReportsTheLoadersMessage) {
    const std::string garbage = File("garbage.png", "not a png at all");
    TFastDIB buffer;
    for (const std::string& name : {garbage, File("picture.xyz", "x")}) {
        try {
            LoadPictureToDIBChecked(name, buffer);
            ADD_FAILURE() << "no error for " << name;
        } catch (const Exception& e) {
            TPicture holder;
            try {
                holder.LoadFromFile(name);
            } catch (const Exception& loader) {
                EXPECT_EQ(e.Message(), loader.Message());
            }
            EXPECT_FALSE(e.Message().empty());
        }
    }
}

// A small colour JPEG made with libjpeg.
std::string SmallJpeg() {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 32;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(32 * 3, 200);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct BadFile {
    const char* name;
    std::string bytes;
    const char* message;  // the loader's message, with {path} for the file's path
};

// Pictures that cannot be read, as a user meets them.
std::vector<BadFile> BadFiles() {
    const std::string suite = std::string(VELORIN_TEST_DATA) + "/pngsuite/";
    const std::string jpeg = SmallJpeg();
    return {
        {"corrupt.png", ReadAll(suite + "xcsn0g01.png"), "IDAT: CRC error"},
        {"cut.jpg", jpeg.substr(0, 120), "Premature end of JPEG file"},
        // cut in its picture data, as an interrupted download leaves it
        {"half.jpg", jpeg.substr(0, jpeg.size() - 4), "Premature end of JPEG file"},
        {"eight.png", ReadAll(suite + "basn2c08.png").substr(0, 8), "Read Error"},
        {"notes.txt", "a picture, I promise", "Unknown picture file extension (.txt)"},
    };
}

// The checked load gives the loader's own message; nothing becomes a 1 x 1
// picture on the way.
TEST_F(PictureImport, UnreadablePictureIsTheLoadersError) {
    for (const BadFile& c : BadFiles()) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name, c.bytes);
        TLoadedPicture picture;
        try {
            LoadPicture(path, picture);
            ADD_FAILURE() << "loaded " << picture.Pixels.Width() << " x " << picture.Pixels.Height();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(picture.Pixels.PixelData, nullptr);
    }
}

// A run with a picture that cannot be read stops with the loader's message
// as its cause and writes nothing, whichever side the picture is on.
TEST_F(PictureImport, GenerateRefusesAnUnreadablePicture) {
    const std::string good = std::string(VELORIN_TEST_DATA) + "/pngsuite/basn2c08.png";
    for (const BadFile& c : BadFiles())
        for (const bool visibleSide : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (visibleSide ? " as visible" : " as invisible"));
            const fs::path out = dir_ / "out";
            fs::create_directory(out);
            const std::string bad = File(c.name, c.bytes);
            TGenerateRequest request;
            request.VisibleFile = visibleSide ? bad : good;
            request.InvisibleFile = visibleSide ? good : bad;
            request.OutputFolder = out.string();
            std::vector<std::string> shown;
            TGeneratorHooks hooks;
            hooks.ShowError = [&](const std::string& message, const std::string& cause) {
                shown.push_back(message);
                shown.push_back(cause);
            };
            const TGenerateResult result = Generate(std::move(request), hooks);
            EXPECT_FALSE(result.Success);
            EXPECT_EQ(shown, (std::vector<std::string>{"Unknown error !", c.message}));
            EXPECT_TRUE(fs::is_empty(out));
            fs::remove_all(out);
        }
}

// With transparency asked for, a PNG with alpha brings its colours and
// opacity as the file has them, from the same decode as its flattened
// pixels; an opaque picture brings none.
TEST_F(PictureImport, TransparencyComesWithTheSameLoad) {
    const std::string suite = std::string(VELORIN_TEST_DATA) + "/pngsuite/";
    TLoadedPicture alpha;
    LoadPicture(suite + "basn6a08.png", alpha, {}, true);  // 32 x 32 RGBA, alpha across
    ASSERT_TRUE(alpha.HasAlpha());
    ASSERT_EQ(alpha.Transparency.BitCount(), 32);
    ASSERT_EQ(alpha.Transparency.Width(), 32);
    const testsupport::TRgba reference = testsupport::ReadPng(suite + "basn6a08.png");
    TFastDIB flattened;
    LoadPictureToDIBChecked(suite + "basn6a08.png", flattened);
    for (int top = 0; top < 32; ++top)
        for (int x = 0; x < 32; ++x) {
            const uint8_t* p = alpha.Transparency.RowTable[static_cast<size_t>(31 - top)] + 4 * x;
            const uint8_t* r = &reference.Pixels[static_cast<size_t>(top * 32 + x) * 4];
            ASSERT_EQ((std::vector<int>{p[2], p[1], p[0], p[3]}), (std::vector<int>{r[0], r[1], r[2], r[3]}))
                << top << "," << x;
            EXPECT_EQ(At(alpha.Pixels, top, x), At(flattened, top, x));
        }

    for (const char* opaque : {"basn2c08.png", "basn3p08.png"}) {
        TLoadedPicture picture;
        LoadPicture(suite + opaque, picture, {}, true);
        EXPECT_FALSE(picture.HasAlpha()) << opaque;
        EXPECT_EQ(picture.Pixels.BitCount(), 24);
    }
}

}  // namespace
}  // namespace velorin
