// SPDX-License-Identifier: GPL-2.0-or-later
// Generate() in-process: the order of the front end's hooks around a run, and
// what it reports back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "CoreTestSupport.h"
#include "core/Generator.h"
#include "core/OutputFolder.h"
#include "imaging/Exception.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, because
// the stream fails at once.
std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every test gets a fresh folder holding two uniform 300 x 100 PNGs and a request that writes back
// into that folder. The hooks record each call, in order, in events_, and put each error's cause
// text in causes_, so tests can compare whole call sequences.
class GeneratorHooks : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/velorin-generator-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        TFastDIB v, i;
        testing::MakeUniform(v, 300, 100, {100, 100, 100});
        testing::MakeUniform(i, 300, 100, {0, 0, 0});
        request_.VisibleFile = (dir_ / "v.png").string();
        request_.InvisibleFile = (dir_ / "i.png").string();
        testing::WritePngFile(request_.VisibleFile, v);
        testing::WritePngFile(request_.InvisibleFile, i);
        request_.OutputFolder = dir_.string();
        // Both sides are odd. The result reports 642 x 100, one more on each side, as the tests
        // below expect.
        request_.Width = 641;
        request_.Height = 99;
        hooks_.ShowError = [this](const std::string& m, const std::string& c) {
            events_.push_back("error:" + m);
            causes_.push_back(c);
        };
        hooks_.SetBusyCursor = [this](bool busy) { events_.push_back(busy ? "busy" : "idle"); };
        hooks_.OpenDocument = [this](const std::string& path) { events_.push_back("open:" + path); };
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    TGenerateRequest request_;
    TGeneratorHooks hooks_;
    std::vector<std::string> events_, causes_;
};

// In the default format the run writes invisible.png, demo.html and reveal.html. The open call
// comes between busy and idle.
TEST_F(GeneratorHooks, SuccessfulRun) {
    const TGenerateResult r = Generate(std::move(request_), hooks_);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.Width, 642);
    EXPECT_EQ(r.Height, 100);
    EXPECT_EQ(r.OutputFile, (dir_ / "invisible.png").string());
    EXPECT_EQ(r.DemoPage, (dir_ / "demo.html").string());
    EXPECT_EQ(r.RevealPage, (dir_ / "reveal.html").string());
    EXPECT_TRUE(fs::exists(r.RevealPage));
    // demo.html is written, but the page opened is the one that reveals in
    // today's browsers.
    EXPECT_TRUE(fs::exists(r.DemoPage));
    EXPECT_EQ(events_, (std::vector<std::string>{"busy", "open:" + r.RevealPage, "idle"}));
}

// A missing input is reported before any work is done. The error hook is the only event (no busy
// or idle), its cause names the missing file, and no output file appears.
TEST_F(GeneratorHooks, MissingPictureTouchesNeitherCursorNorFiles) {
    request_.InvisibleFile = (dir_ / "gone.png").string();
    const TGenerateResult r = Generate(std::move(request_), hooks_);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(events_, (std::vector<std::string>{"error:Select invisible image, please"}));
    ASSERT_EQ(causes_.size(), 1u);
    EXPECT_NE(causes_[0].find("gone.png"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "demo.html"));
    EXPECT_FALSE(fs::exists(dir_ / "reveal.html"));
    EXPECT_FALSE(fs::exists(dir_ / "invisible.png"));
}

// The output folder names an existing file, so writing fails after the cursor was set busy. The
// expected events show idle before the error message. No page is written, and RevealPage stays
// empty.
TEST_F(GeneratorHooks, FailedWriteRestoresTheCursorBeforeTheMessage) {
    request_.OutputFolder = (dir_ / "v.png").string();  // a file, not a folder
    request_.Format = TOutputFormat::JPEG;
    const TGenerateResult r = Generate(std::move(request_), hooks_);
    EXPECT_FALSE(r.Success);
    // The fields still show the even size of the run.
    EXPECT_EQ(r.Width, 642);
    EXPECT_EQ(r.Height, 100);
    EXPECT_EQ(events_, (std::vector<std::string>{"busy", "idle", "error:Unknown error !"}));
    ASSERT_EQ(causes_.size(), 1u);
    EXPECT_FALSE(causes_[0].empty());
    EXPECT_FALSE(fs::exists(dir_ / "demo.html"));
    EXPECT_FALSE(fs::exists(dir_ / "reveal.html"));
    EXPECT_TRUE(r.RevealPage.empty());
}

// A mirage run writes only mirage.png and mirage.html, with no demo page, and opens mirage.html.
TEST_F(GeneratorHooks, MirageRunOpensItsOwnPage) {
    request_.Format = TOutputFormat::Mirage;
    const TGenerateResult r = Generate(std::move(request_), hooks_);
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.OutputFile, (dir_ / "mirage.png").string());
    EXPECT_TRUE(r.DemoPage.empty());
    EXPECT_EQ(r.RevealPage, (dir_ / "mirage.html").string());
    EXPECT_EQ(events_, (std::vector<std::string>{"busy", "open:" + r.RevealPage, "idle"}));
    EXPECT_FALSE(fs::exists(dir_ / "demo.html"));
}

TEST_F(GeneratorHooks, RunsWithoutAnyHooks) {
    // Default-constructed hooks: the run still succeeds and writes its picture.
    const TGenerateResult r = Generate(std::move(request_), TGeneratorHooks{});
    EXPECT_TRUE(r.Success);
    EXPECT_TRUE(fs::exists(dir_ / "invisible.png"));
}

// The rule both front ends follow when a visible picture is chosen.
TEST(SizeFields, PictureOverTwentyPixelsBothWaysSetsThemWithinTheirRanges) {
    // SizeFieldsFor gives fields only when both sides are over 20 pixels. Each side is then
    // clamped on its own, with no regard to proportion: 21 x 21 becomes 180 x 21 (width raised to
    // its minimum), and 5000 x 3000 becomes 1000 x 800.
    struct Case {
        int w, h;
        std::optional<TSizeFields> fields;
    };
    const Case cases[] = {
        {640, 480, TSizeFields{640, 480}}, {21, 21, TSizeFields{180, 21}}, {5000, 3000, TSizeFields{1000, 800}},
        {20, 500, std::nullopt},           {500, 20, std::nullopt},        {1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = SizeFieldsFor(c.w, c.h);
        ASSERT_EQ(got.has_value(), c.fields.has_value()) << c.w << " x " << c.h;
        if (got) {
            EXPECT_EQ(got->Width, c.fields->Width) << c.w << " x " << c.h;
            EXPECT_EQ(got->Height, c.fields->Height) << c.w << " x " << c.h;
        }
    }
}

// ProportionalSizeFieldsFor keeps the aspect ratio inside 180..1000 wide and 20..800 high. For
// example, 2000 x 1072 at width 1000 gives 1072 / 2 = 536. With a given height of 100, the width
// is 2000 * 100 / 1072 = 186.57, which rounds to 187.
TEST(SizeFields, KeptProportionsFitTheRanges) {
    struct Case {
        int w, h;
        std::optional<int> givenW, givenH;
        std::optional<TSizeFields> fields;
    };
    const Case cases[] = {
        {2000, 1072, {}, {}, TSizeFields{1000, 536}},
        {640, 480, {}, {}, TSizeFields{640, 480}},     // fits: its own size
        {4000, 3000, {}, {}, TSizeFields{1000, 750}},  // wider than 5:4: the width decides
        {3024, 4032, {}, {}, TSizeFields{600, 800}},   // taller: the height decides
        {1001, 3, {}, {}, std::nullopt},               // too small, as SizeFieldsFor
        {2001, 1001, {}, {}, TSizeFields{1000, 500}},  // 500.25 rounds down
        {2000, 1001, {}, {}, TSizeFields{1000, 501}},  // 500.5 rounds up
        {100, 50, {}, {}, TSizeFields{180, 90}},       // grown to the minimum width
        {50, 25, {}, {}, TSizeFields{180, 90}},
        {5000, 30, {}, {}, TSizeFields{1000, 20}},       // flatter than 1000:20: held at the minimum height
        {30, 5000, {}, {}, TSizeFields{180, 800}},       // narrower than 180:800
        {3000, 40, {}, {}, TSizeFields{1000, 20}},       // 13.3 high at 1000 wide: 1500 x 20, then the maximum
        {2000, 1072, 500, {}, TSizeFields{500, 268}},    // a given width, the height follows
        {2000, 1072, {}, 100, TSizeFields{187, 100}},    // a given height, the width follows
        {2000, 1072, 5000, {}, TSizeFields{1000, 536}},  // a given side is clamped first
        {4000, 100, 180, {}, TSizeFields{180, 20}},      // the other side within its range
        {2000, 1072, 300, 300, TSizeFields{300, 300}},   // both given: as given
        {2147483647, 2147483647, {}, {}, TSizeFields{800, 800}},
    };
    for (const Case& c : cases) {
        const auto got = ProportionalSizeFieldsFor(c.w, c.h, c.givenW, c.givenH);
        ASSERT_EQ(got.has_value(), c.fields.has_value()) << c.w << " x " << c.h;
        if (got) {
            EXPECT_EQ(got->Width, c.fields->Width) << c.w << " x " << c.h;
            EXPECT_EQ(got->Height, c.fields->Height) << c.w << " x " << c.h;
        }
    }
}

// Pictures already decoded give the files their files give, and stay as they
// were, so that one decode serves any number of runs.
TEST_F(GeneratorHooks, DecodedPicturesGiveTheFilesTheirFilesGive) {
    // New pictures of different sizes and with varying pixels replace the fixture's files. The
    // runs therefore resize, and pixel errors would show.
    const auto read = [](const fs::path& file) { return ReadBytes(file); };
    TFastDIB v, i;
    testing::MakePicture(v, 300, 100, [](int top, int x) {
        return TPixelBGR{static_cast<uint8_t>(x), static_cast<uint8_t>(top * 2), static_cast<uint8_t>(x ^ top)};
    });
    testing::MakePicture(i, 120, 90, [](int top, int x) {
        return TPixelBGR{static_cast<uint8_t>(top * 3), static_cast<uint8_t>(x * 2), 40};
    });
    testing::WritePngFile(request_.VisibleFile, v);
    testing::WritePngFile(request_.InvisibleFile, i);
    auto visible = std::make_shared<TFastDIB>(), invisible = std::make_shared<TFastDIB>();
    LoadPictureToDIBChecked(request_.VisibleFile, *visible);
    LoadPictureToDIBChecked(request_.InvisibleFile, *invisible);
    // A copy of the decoded visible picture's whole pixel memory, compared after all runs to show
    // Generate left it unchanged.
    const std::vector<uint8_t> visibleBefore(visible->PixelData, visible->PixelData + visible->MemoryBytes);

    struct Case {
        TOutputFormat format;
        int w, h;
    };
    for (const Case& c : {Case{TOutputFormat::PNG, 200, 80}, Case{TOutputFormat::Mirage, 300, 100},
                          Case{TOutputFormat::JPEG, 120, 90}}) {
        const fs::path fromFiles = dir_ / "files", fromPictures = dir_ / "pictures";
        fs::create_directories(fromFiles);
        fs::create_directories(fromPictures);
        // Each case uses two requests. One names only files, and the other carries only the
        // decoded pictures. Every file the first writes must exist, byte for byte, in the second's
        // folder.
        TGenerateRequest files = {};
        files.VisibleFile = request_.VisibleFile;
        files.InvisibleFile = request_.InvisibleFile;
        files.Width = c.w;
        files.Height = c.h;
        files.Format = c.format;
        files.OutputFolder = fromFiles.string();
        TGenerateRequest pictures = {};
        pictures.VisiblePicture = visible;
        pictures.InvisiblePicture = invisible;
        pictures.Width = c.w;
        pictures.Height = c.h;
        pictures.Format = c.format;
        pictures.OutputFolder = fromPictures.string();
        ASSERT_TRUE(Generate(std::move(files), hooks_).Success);
        ASSERT_TRUE(Generate(std::move(pictures), hooks_).Success) << ::testing::PrintToString(causes_);
        size_t compared = 0;
        for (const auto& entry : fs::directory_iterator(fromFiles)) {
            EXPECT_EQ(read(entry.path()), read(fromPictures / entry.path().filename())) << entry.path();
            ++compared;
        }
        // PNG and JPEG runs write three files (picture, demo page, reveal page), and Mirage runs
        // write two.
        EXPECT_EQ(compared, c.format == TOutputFormat::Mirage ? 2u : 3u);
        fs::remove_all(fromFiles);
        fs::remove_all(fromPictures);
    }
    // A use_count of 1 shows that no run kept a reference to the shared picture after returning.
    EXPECT_EQ(visible.use_count(), 1);
    EXPECT_EQ(std::vector<uint8_t>(visible->PixelData, visible->PixelData + visible->MemoryBytes), visibleBefore);
    EXPECT_EQ(visible->Width(), 300);
}

// PictureFileExists accepts the written PNG and refuses an empty name ("no picture chosen"), a
// directory and a missing path. For a refused path, the reason is the path followed by the
// system's error text.
TEST(PictureFile, OnlyAFileCountsAndTheReasonNamesThePath) {
    char templ[] = "/tmp/velorin-picture-file-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const fs::path dir = templ;
    const std::string file = (dir / "p.png").string();
    TFastDIB picture;
    testing::MakeUniform(picture, 2, 2, {1, 2, 3});
    testing::WritePngFile(file, picture);
    std::string why;
    EXPECT_TRUE(PictureFileExists(file, why));
    EXPECT_FALSE(PictureFileExists("", why));
    EXPECT_EQ(why, "no picture chosen");
    EXPECT_FALSE(PictureFileExists(dir.string(), why));
    EXPECT_EQ(why, dir.string() + ": Is a directory");
    EXPECT_FALSE(PictureFileExists((dir / "gone.png").string(), why));
    EXPECT_EQ(why, (dir / "gone.png").string() + ": No such file or directory");
    // A path that goes through a regular file is also refused, checked here with the overload that
    // takes no reason.
    EXPECT_FALSE(PictureFileExists((dir / "p.png/x").string()));
    fs::remove_all(dir);
}

// The folder a run writes into: made with its parents, or a message that
// names it and gives the system's reason.
TEST(OutputFolder, IsMadeWithItsParentsOrSaysWhichAndWhy) {
    char templ[] = "/tmp/velorin-output-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const fs::path dir = templ;
    const std::string deep = (dir / "Pictures" / "Velorin").string();
    // MakeFolder creates the missing parents, and calling it again on an existing folder does not
    // throw.
    MakeFolder(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    MakeFolder(deep);  // there already

    const std::string file = (dir / "plain").string();
    std::ofstream(file) << "x";
    // A regular file in the way, either as the folder itself or as its parent, gives the ENOTDIR
    // text in the message.
    for (const std::string& folder : {file, file + "/Velorin"}) {
        SCOPED_TRACE(folder);
        try {
            MakeFolder(folder);
            ADD_FAILURE() << "made";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Cannot make the folder " + folder + ": " + std::strerror(ENOTDIR));
        }
    }

    // An ordinary user below a folder nobody may write (root is not stopped by
    // permission bits: the check runs as "nobody" in a child process).
    const std::string locked = (dir / "locked").string();
    fs::create_directory(locked);
    // The folder locked can be read and entered by everyone but written by no one. Opening dir to
    // group and others lets the unprivileged child reach it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // When running as root, the child drops to uid and gid 65534, with the group set first,
        // because after setuid it could no longer change the group. Its exit code tells the parent
        // which outcome happened, as the assertion message lists.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        try {
            MakeFolder(locked + "/Velorin");
        } catch (const Exception& e) {
            ::_exit(e.Message() == "Cannot make the folder " + locked + "/Velorin: " + std::strerror(EACCES) ? 0 : 12);
        }
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become another user, 11: made, 12: another message";
    // Write permission goes back on locked so that remove_all can delete the tree.
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velorin
