// SPDX-License-Identifier: GPL-2.0-or-later
// "Generate" decodes and scales the two pictures at the same time on two
// threads; the result must be the one of loading them one after the other.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreTestSupport.h"
#include "core/Composer.h"
#include "core/Generator.h"
#include "imaging/FastSize.h"
#include "writers/ImageWriters.h"

namespace velorin::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder in the system temporary directory named after the process id. SetUp
// makes it and TearDown removes it with everything in it, so the same name can be reused by later
// tests in this process.
class ConcurrentLoad : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("velorin-concurrent-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(ConcurrentLoad, ResultEqualsLoadingOneAfterTheOther) {
    TFastDIB a, b;
    MakePicture(a, 900, 700, [](int top, int x) { return TPixelBGR{uint8_t(x * 3), uint8_t(top), uint8_t(x ^ top)}; });
    MakePicture(b, 500, 640, [](int top, int x) {
        return (x / 25 + top / 25) % 2 ? TPixelBGR{250, 240, 10} : TPixelBGR{5, 60, 200};
    });
    WritePngFile(Path("a.png"), a);
    WriteJPEGFile(Path("b.jpg"), b, TJPEGSettings{.JPEGQuality = 90});
    {
        // The file has a .png name but holds only text, so decoding it fails. The last two cases
        // put it once on each side.
        std::FILE* f = std::fopen(Path("broken.png").c_str(), "wb");
        std::fputs("no picture", f);
        std::fclose(f);
    }

    // The third case reads one file on both sides. The last two check failure whichever picture
    // cannot be read.
    const struct {
        const char* visible;
        const char* invisible;
        int w, h;
    } cases[] = {{"a.png", "b.jpg", 640, 480},
                 {"b.jpg", "a.png", 1000, 800},
                 {"a.png", "a.png", 180, 20},
                 {"broken.png", "b.jpg", 300, 200},
                 {"b.jpg", "broken.png", 300, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.visible) + " + " + c.invisible);
        TGenerateRequest request;
        request.VisibleFile = Path(c.visible);
        request.InvisibleFile = Path(c.invisible);
        request.Width = c.w;
        request.Height = c.h;
        request.OutputFolder = (dir / "out").string();
        // The output folder is emptied and remade before each case, so the is_empty check and the
        // written picture belong to this case alone.
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        const TGenerateResult result = Generate(std::move(request), TGeneratorHooks{});
        // Whichever thread meets the unreadable picture, the run fails and writes nothing.
        if (std::string(c.visible) == "broken.png" || std::string(c.invisible) == "broken.png") {
            EXPECT_FALSE(result.Success);
            EXPECT_TRUE(fs::is_empty(dir / "out"));
            continue;
        }
        ASSERT_TRUE(result.Success);

        // The expected picture is built by the same steps done one after the other: load both
        // pictures at 24 bits, resize each to the requested size, then compose with default
        // options. The file the run wrote must equal it.
        TFastDIB visible, invisible, expected, written;
        LoadPictureToDIB(Path(c.visible), visible, 24);
        LoadPictureToDIB(Path(c.invisible), invisible, 24);
        ResizeInPlace(visible, c.w, c.h);
        ResizeInPlace(invisible, c.w, c.h);
        ComposeHidden(visible, invisible, TComposeOptions{}, expected);
        ReadPicture(result.OutputFile, written);
        ASSERT_EQ(written.Width(), expected.Width());
        ASSERT_EQ(written.Height(), expected.Height());
        // Only Width * 3 bytes of each row are compared, because rows may carry padding after the
        // last pixel.
        for (int r = 0; r < expected.RowCount; ++r)
            ASSERT_EQ(std::memcmp(written.RowTable[r], expected.RowTable[r], size_t(expected.Width()) * 3), 0)
                << "row " << r;
    }
}

}  // namespace
}  // namespace velorin::testing
