// Loading picture files into 24-bit buffers as the generator and the previews do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "../import/gif_encoder.h"
#include "CoreTestSupport.h"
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
        "",                                          // no name: the loader is not asked
        (dir_ / "missing.png").string(),             // no such file
        File("garbage.png", "not a png at all"),     // cannot be decoded
        File("picture.xyz", "whatever"),             // no decoder for the extension
        File("empty.jpg", ""),                       // nothing in it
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

}  // namespace
}  // namespace velorin
