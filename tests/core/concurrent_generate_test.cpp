// SPDX-License-Identifier: GPL-2.0-or-later
// Several generations at once in one process, each into its own folder: every
// file they write must be byte for byte the file the same generation writes
// alone. Inputs in several formats, among them a GIF whose plain-text
// extension fails (the loader reports it and goes on) and a PNG that makes
// libpng warn.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../import/gif_encoder.h"
#include "CoreTestSupport.h"
#include "core/Generator.h"
#include "writers/ImageWriters.h"

namespace velorin::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> content

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

Files Contents(const fs::path& dir) {
    Files files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
}

// A chunk with its length and CRC.
std::string PngChunk(const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xFF);
    const std::string body = type + data;
    out += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
    return out;
}

// A GIF of 120 x 90 pixels in bands of four colours, with two plain-text
// extensions before the image: the first names a colour the table lacks
// (its error goes to the loader's error hook), the second is drawn.
std::string TextGif() {
    using namespace giftest;
    const std::vector<uint32_t> palette = {0xC02020, 0x20C020, 0x2020C0, 0xE0E0E0};
    auto plainText = [](int left, int top, int fg, const std::string& text) {
        Bytes out{0x21, 0x01, 12};
        Word(out, left);
        Word(out, top);
        Word(out, 80);
        Word(out, 20);
        out.insert(out.end(), {8, 12, static_cast<uint8_t>(fg), 3});
        out.push_back(static_cast<uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
        return out;
    };
    Bytes pixels;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) pixels.push_back(static_cast<uint8_t>((x / 30 + y / 15) % 4));
    Bytes gif = Screen(120, 90, palette, 1);
    Append(gif, plainText(5, 5, 9, "bad"));
    Append(gif, plainText(20, 40, 0, "Velorin"));
    Append(gif, Image(0, 0, 120, 90, 0, {}, 2, LzwEncode(pixels, 2)));
    gif.push_back(0x3B);
    return {gif.begin(), gif.end()};
}

struct TCase {
    const char* Visible;
    const char* Invisible;
    TOutputFormat Format;
    int Width, Height, Quality;
    bool Greyscale, Colored;
    bool Preloaded;  // the visible picture decoded beforehand, as the command line does
};

class ConcurrentGenerate : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velorin-concurrent-generate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        TFastDIB a, b;
        MakePicture(a, 500, 380, [](int top, int x) {
            return TPixelBGR{uint8_t(x * 3), uint8_t(top), uint8_t(x ^ top)};
        });
        MakePicture(b, 300, 420, [](int top, int x) {
            return (x / 25 + top / 25) % 2 ? TPixelBGR{250, 240, 10} : TPixelBGR{5, 60, 200};
        });
        WritePngFile(Input("a.png"), a);
        WriteJPEGFile(Input("b.jpg"), b, TJPEGSettings{.JPEGQuality = 90});
        WriteFile(Input("text.gif"), TextGif());
        // A tRNS chunk of the wrong length right after IHDR: libpng warns and
        // reads on.
        std::string png = ReadFile(Input("a.png"));
        png.insert(8 + 25, PngChunk("tRNS", std::string(1, '\x07')));
        WriteFile(Input("warn.png"), png);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Input(const std::string& name) const { return (dir_ / name).string(); }

    // One generation into a folder of its own; false when it failed.
    bool Run(const TCase& c, const fs::path& out) const {
        fs::create_directories(out);
        TGenerateRequest request;
        request.VisibleFile = Input(c.Visible);
        request.InvisibleFile = Input(c.Invisible);
        request.Width = c.Width;
        request.Height = c.Height;
        request.QualityPosition = c.Quality;
        request.Greyscale = c.Greyscale;
        request.Colored = c.Colored;
        request.Format = c.Format;
        request.OutputFolder = out.string();
        if (c.Preloaded) {
            auto picture = std::make_shared<TFastDIB>();
            LoadPictureToDIB(request.VisibleFile, *picture, 24);
            request.VisiblePicture = std::move(picture);
        }
        return Generate(std::move(request), TGeneratorHooks{}).Success;
    }

    fs::path dir_;
};

TEST_F(ConcurrentGenerate, EachRunWritesWhatItWritesAlone) {
    const TCase cases[] = {
        {"a.png", "b.jpg", TOutputFormat::PNG, 400, 300, kQualityDefault, false, true, false},
        {"b.jpg", "a.png", TOutputFormat::JPEG, 500, 380, kQualityMin, true, true, true},
        {"a.png", "text.gif", TOutputFormat::Mirage, 300, 200, 20, false, true, false},
        {"warn.png", "b.jpg", TOutputFormat::Mirage, 240, 160, kQualityDefault, false, false, true},
        {"text.gif", "warn.png", TOutputFormat::PNG, 180, 120, kQualityMax, false, false, false},
        {"warn.png", "text.gif", TOutputFormat::JPEG, 300, 240, 7, true, true, false},
    };
    constexpr size_t n = std::size(cases);
    constexpr int kRounds = 2;  // each case runs this many times in the crowd

    std::vector<Files> alone;
    for (size_t k = 0; k < n; ++k) {
        const fs::path out = dir_ / ("alone-" + std::to_string(k));
        ASSERT_TRUE(Run(cases[k], out)) << "case " << k;
        alone.push_back(Contents(out));
        ASSERT_EQ(alone.back().size(), cases[k].Format == TOutputFormat::Mirage ? 2u : 3u) << "case " << k;
    }

    bool ok[kRounds][n] = {};
    std::vector<std::thread> threads;
    for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < n; ++k)
            threads.emplace_back([&, round, k] {
                ok[round][k] = Run(cases[k], dir_ / ("crowd-" + std::to_string(round) + "-" + std::to_string(k)));
            });
    for (std::thread& t : threads) t.join();

    for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < n; ++k) {
            SCOPED_TRACE("case " + std::to_string(k) + ", round " + std::to_string(round));
            ASSERT_TRUE(ok[round][k]);
            const Files together = Contents(dir_ / ("crowd-" + std::to_string(round) + "-" + std::to_string(k)));
            ASSERT_EQ(together.size(), alone[k].size());
            for (const auto& [name, content] : alone[k]) {
                ASSERT_TRUE(together.count(name)) << name;
                EXPECT_TRUE(together.at(name) == content) << name << " differs";
            }
        }
}

}  // namespace
}  // namespace velorin::testing
