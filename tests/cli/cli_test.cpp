// SPDX-License-Identifier: GPL-2.0-or-later
// velorin-cli run as a program on small PNG fixtures: generate, decode,
// reveal, errors and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../core/CoreTestSupport.h"
#include "core/Composer.h"
#include "core/Generator.h"
#include "imaging/FastFX.h"
#include "import/Graphic.h"

// Declared here so that Run can copy the test's own environment into the child's environment list.
extern char** environ;

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::At;
using testing::MakePicture;
using testing::MakeUniform;

// The outcome of one program run: the exit code, or -1 when the spawn failed or the program did
// not exit normally, and everything it wrote to standard output and standard error.
struct TRun {
    int Code = -1;
    std::string Out, Err;
};

// Returns the file's bytes unchanged; when the file cannot be opened nothing is inserted, so the
// result is an empty string rather than an exception.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets a fresh temporary folder for its fixtures, with an "out" folder inside it for the
// program's output; TearDown removes the whole tree, so no test sees another's files.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so after the call templ holds the path
        // of the folder it created.
        char templ[] = "/tmp/velorin-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        // The output folder is kept apart from the fixtures so that tests can check that a failing
        // run left it empty.
        out_ = dir_ / "out";
        fs::create_directory(out_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts VELORIN_CLI with args and waits for it; its output goes to two files in dir_, which
    // are read back into the result. The environment is extraEnv, then the sanitizer settings,
    // then the inherited variables.
    TRun Run(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
        // The program path becomes argv[0] and is also the path posix_spawn runs, with no PATH
        // search.
        args.insert(args.begin(), VELORIN_CLI);
        std::vector<char*> argv;
        // argv points into the strings of args, which is a by-value parameter, so they live until
        // the spawn is done.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Extra entries come ahead of every inherited one, so, for example, a PATH given by a test
        // appears in the list before the inherited PATH.
        std::vector<std::string> envStrings(extraEnv);
        // Sanitizer findings in the program must not pass for an expected exit code 1.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            const char* value = std::getenv(name);
            // Appends to any existing setting; for example, ASAN_OPTIONS=detect_leaks=0 becomes
            // "ASAN_OPTIONS=detect_leaks=0:exitcode=86", and an unset variable becomes
            // "ASAN_OPTIONS=exitcode=86". A finding then exits with 86, a code that no test
            // expects.
            envStrings.push_back(std::string(name) + "=" + (value ? std::string(value) + ":" : "") + "exitcode=86");
        }
        for (char** e = environ; *e; ++e) envStrings.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        // Output goes to files rather than pipes, so a large output cannot fill a pipe while the
        // test is blocked in waitpid.
        const std::string outFile = (dir_ / "stdout.txt").string(), errFile = (dir_ / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are reopened in the child only; O_TRUNC stops the previous run's
        // output from showing through in this one.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        TRun run;
        // A null attribute pointer keeps the default spawn attributes.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn returns Code -1 with empty output, which fails every exit code check of
        // the callers.
        if (rc != 0) return run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A run ended by a signal also gives -1, so it can never match an expected 0, 1 or 2.
        run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadFile(outFile);
        run.Err = ReadFile(errFile);
        // Sanitizer reports are looked for in standard error as well, so a finding fails the test
        // even in a run whose exit code matched.
        if (run.Err.find("Sanitizer") != std::string::npos || run.Err.find("runtime error") != std::string::npos)
            ADD_FAILURE() << "sanitizer finding in velorin-cli:\n" << run.Err;
        return run;
    }

    // Writes dib as a PNG file into the test folder, outside out_, and returns its path.
    std::string Fixture(const std::string& name, const TFastDIB& dib) {
        const std::string path = (dir_ / name).string();
        testing::WritePngFile(path, dib);
        return path;
    }
    // A w x h picture of the single colour p, written as a PNG fixture.
    std::string Uniform(const std::string& name, int w, int h, TPixelBGR p) {
        TFastDIB dib;
        MakeUniform(dib, w, h, p);
        return Fixture(name, dib);
    }
    std::string Out(const std::string& name) const { return (out_ / name).string(); }

    fs::path dir_, out_;
};

// Everything before the first newline, or the whole string when there is none, because substr with
// npos takes all of it.
std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// --- generate: the examples through the whole path --------------------------------

struct UniformCase {
    // Also names the instantiated test, through PrintTo and the lambda given to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::vector<std::string> flags;
    TPixelBGR hidden;  // invisible-carrying pixel of the finished result
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class CliUniform : public Cli, public ::testing::WithParamInterface<UniformCase> {};

// A uniform grey visible picture over a black invisible one: outside the band, each pixel must be
// either 36 grey (one that carries the visible picture) or the case's hidden colour, whatever the
// flags are.
TEST_P(CliUniform, FinishedPixelsOutsideTheBand) {
    const std::string visible = Uniform("v.png", 200, 40, {100, 100, 100});
    const std::string invisible = Uniform("i.png", 200, 40, {0, 0, 0});
    std::vector<std::string> args{"generate", "--visible", visible,      "--invisible",
                                  invisible,  "--out-dir", out_.string()};
    args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
    const TRun run = Run(args);
    ASSERT_EQ(run.Code, 0) << run.Err;
    TFastDIB result;
    testing::ReadPicture(Out("invisible.png"), result);
    ASSERT_EQ(result.Width(), 200);
    ASSERT_EQ(result.Height(), 40);
    for (int top = 0; top < 40; ++top)
        for (int x = 0; x < 200; ++x) {
            // The band is checked afterwards with two sample pixels.
            if (testing::InBand(top, x)) continue;
            // The expected visible-carrying value is the same for all three cases; the flags
            // change only the invisible-carrying pixels.
            ASSERT_EQ(At(result, top, x), (testing::CarriesVisible(top, x) ? TPixelBGR{36, 36, 36} : GetParam().hidden))
                << top << "," << x;
        }
    // The band: both kinds of pixel darkened alike, outside the letters.
    EXPECT_EQ(At(result, 7, 25), (TPixelBGR{38, 38, 38}));
    // Inside the band, the invisible-carrying pixel is the case's hidden red darkened; for
    // example, in the Greyscale case it is DarkenBandByte(134).
    EXPECT_EQ(At(result, 26, 179).r, DarkenBandByte(GetParam().hidden.r));
}

// Each case runs as its own test, named from the case, for example
// Generate/CliUniform.FinishedPixelsOutsideTheBand/NotColored.
INSTANTIATE_TEST_SUITE_P(Generate, CliUniform,
                         ::testing::Values(UniformCase{"Default", {}, {122, 139, 139}},
                                           UniformCase{"NotColored", {"--no-colored"}, {118, 135, 135}},
                                           UniformCase{"Greyscale", {"--greyscale"}, {134, 134, 134}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Visible and output sizes are both 180 x 20, so every visible-carrying pixel outside the band
// must equal the tone chain applied to the original byte of that pixel.
TEST_F(Cli, PicturesAtOutputSizeAreNotResampled) {
    // Noise: any resampling would change neighbouring pixels.
    TFastDIB noise;
    // A fixed seed makes the noise the same on every run.
    uint32_t seed = 12345;
    MakePicture(noise, 180, 20, [&seed](int, int) {
        // A linear congruential step that wraps modulo 2^32; the blue, green and red bytes are
        // taken from three different byte positions of the new state.
        seed = seed * 1103515245u + 12345u;
        return TPixelBGR{static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed >> 16),
                         static_cast<uint8_t>(seed >> 24)};
    });
    const std::string visible = Fixture("v.png", noise);
    const std::string invisible = Uniform("i.png", 180, 20, {0, 0, 0});
    const TRun run = Run({"generate", "--visible", visible, "--invisible", invisible, "--out-dir", out_.string(),
                          "--width", "180", "--height", "20"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    TFastDIB result;
    testing::ReadPicture(Out("invisible.png"), result);
    ASSERT_EQ(result.Width(), 180);
    ASSERT_EQ(result.Height(), 20);
    // The second chain as a table, to follow each visible pixel to the result.
    TToneTable l{}, c{}, b{}, g{}, chain{};
    LightnessTable(-5, l);
    ContrastTable(-20, c);
    BrightnessTable(0, b);
    GammaTable(g, 1.0);
    ChainTables({&l, &c, &b, &g}, chain);
    // Each byte is first lowered by 80 and held at 0; for example, 50 maps to chain[0] and 200
    // maps to chain[120].
    auto finish = [&chain](uint8_t v) { return chain[v >= 80 ? v - 80 : 0]; };
    int checked = 0;
    for (int top = 0; top < 20; ++top)
        for (int x = 0; x < 180; ++x) {
            // Only visible-carrying pixels are compared; the invisible picture is black, so the
            // others do not depend on the noise.
            if (!testing::CarriesVisible(top, x) || testing::InBand(top, x)) continue;
            const TPixelBGR v = At(noise, top, x);
            ASSERT_EQ(At(result, top, x), (TPixelBGR{finish(v.b), finish(v.g), finish(v.r)})) << top << "," << x;
            ++checked;
        }
    // The lower bound proves that the loop compared a real share of the picture rather than
    // skipping nearly everything.
    EXPECT_GT(checked, 700);  // half of the pixels outside the band
}

// Each case gives the visible picture's size and the size flags, and the output size that must
// follow from them.
TEST_F(Cli, SizeFieldsAndTheirDefaults) {
    struct Case {
        int pictureW, pictureH;
        std::vector<std::string> size;
        int w, h;
    };
    const Case cases[] = {
        {200, 40, {"--width", "641", "--height", "480"}, 642, 480},  // odd width made even
        {300, 100, {}, 300, 100},                                    // from the visible picture
        {301, 99, {}, 302, 100},                                     // ... made even
        {15, 300, {}, 640, 480},                                     // too narrow: the field defaults
        {1200, 30, {}, 1000, 30},                                    // clamped to the field's range
        {300, 100, {"--height", "50"}, 300, 50},                     // one given, the other from the picture
        {200, 40, {"--width", "5000", "--height", "1"}, 1000, 20},   // clamped like the fields
    };
    // One invisible picture serves every case; its 8 x 8 size does not enter the result, which
    // comes from the visible picture or the flags.
    const std::string invisible = Uniform("i.png", 8, 8, {0, 0, 0});
    for (const Case& c : cases) {
        // v.png is rewritten for each case, and each run overwrites the earlier output in out_.
        const std::string visible = Uniform("v.png", c.pictureW, c.pictureH, {90, 90, 90});
        std::vector<std::string> args{"generate", "--visible", visible,      "--invisible",
                                      invisible,  "--out-dir", out_.string()};
        args.insert(args.end(), c.size.begin(), c.size.end());
        const TRun run = Run(args);
        ASSERT_EQ(run.Code, 0) << run.Err;
        TFastDIB result;
        testing::ReadPicture(Out("invisible.png"), result);
        EXPECT_EQ(result.Width(), c.w) << c.pictureW << "x" << c.pictureH;
        EXPECT_EQ(result.Height(), c.h) << c.pictureW << "x" << c.pictureH;
    }
}

// The demo page must match to the byte, CRLF line ends included; the two formats differ only in
// the picture name inside the img tag.
TEST_F(Cli, DemoPageByteForByteForBothFormats) {
    const std::string visible = Uniform("v.png", 200, 40, {90, 90, 90});
    const std::string invisible = Uniform("i.png", 200, 40, {0, 0, 0});
    const std::string head =
        "<html><head><title>Invisible Image</title><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=iso-8859-1\"></head>\r\n"
        "<body bgcolor=\"#FFFFFF\" text=\"#000000\"><table width=\"150\" border=\"0\" cellspacing=\"5\" "
        "cellpadding=\"5\"><tr><td bgcolor=\"#FFFFFF\">Press CTRL + A</td>\r\n"
        "</tr><tr><td><a href=\"" +
        std::string(kWebLink) + "\" target=\"_blank\"><img src=\"";
    const std::string tail = "\" border=\"0\"></a></td></tr></table><div align=\"center\"></div></body></html>\r\n";

    // The elements are character literals, so each one becomes a std::string, which the comparison
    // with "png" needs.
    for (const std::string format : {"png", "jpeg"}) {
        const TRun run = Run({"generate", "--visible", visible, "--invisible", invisible, "--out-dir", out_.string(),
                              "--format", format});
        ASSERT_EQ(run.Code, 0) << run.Err;
        const std::string picture = format == "png" ? "invisible.png" : "invisible.jpg";
        EXPECT_EQ(ReadFile(Out("demo.html")), head + picture + tail) << format;
        // Standard output lists the three written files in a fixed order: the picture, demo.html,
        // then reveal.html.
        EXPECT_EQ(run.Out, out_.string() + "/" + picture + "\n" + out_.string() + "/demo.html\n" + out_.string() +
                               "/reveal.html\n");
    }
    // No temporary files left behind.
    int files = 0;
    // After the png run and the jpeg run, out_ must hold exactly both pictures and the two pages,
    // so any leftover file makes the count more than 4.
    for (const auto& e : fs::directory_iterator(out_)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 4);
}

// png, then jpeg, then png again: each run must leave the other format's picture untouched, while
// demo.html follows the latest format.
TEST_F(Cli, SwitchingFormatsLeavesTheOtherPictureInPlace) {
    const std::string visible = Uniform("v.png", 200, 40, {90, 90, 90});
    const std::string invisible = Uniform("i.png", 200, 40, {0, 0, 0});
    const std::vector<std::string> base{"generate", "--visible", visible,      "--invisible",
                                        invisible,  "--out-dir", out_.string()};
    auto with = [&base](const std::string& format) {
        std::vector<std::string> a = base;
        a.insert(a.end(), {"--format", format});
        return a;
    };
    ASSERT_EQ(Run(with("png")).Code, 0);
    const std::string png = ReadFile(Out("invisible.png"));
    ASSERT_EQ(Run(with("jpeg")).Code, 0);
    EXPECT_EQ(ReadFile(Out("invisible.png")), png);
    const std::string jpeg = ReadFile(Out("invisible.jpg"));
    ASSERT_GT(jpeg.size(), 2u);
    // Every JPEG file begins with the start-of-image marker.
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_NE(ReadFile(Out("demo.html")).find("src=\"invisible.jpg\""), std::string::npos);
    ASSERT_EQ(Run(with("png")).Code, 0);
    EXPECT_EQ(ReadFile(Out("invisible.jpg")), jpeg);
}

// A folder given in place of the visible picture counts as missing, and when both pictures are
// missing the visible one is reported.
TEST_F(Cli, MissingPicturesAreReportedAndNothingIsWritten) {
    const std::string present = Uniform("v.png", 200, 40, {90, 90, 90});
    const std::string missing = (dir_ / "nothing.png").string();
    struct Case {
        std::string visible, invisible, message;
    };
    for (const Case& c : {Case{missing, present, "Select visible image, please"},
                          Case{present, missing, "Select invisible image, please"},
                          Case{missing, missing, "Select visible image, please"},
                          Case{dir_.string(), present, "Select visible image, please"}}) {
        const TRun run =
            Run({"generate", "--visible", c.visible, "--invisible", c.invisible, "--out-dir", out_.string()});
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(FirstLine(run.Err), c.message);
        EXPECT_NE(run.Err.find('\n'), run.Err.size() - 1) << "a second line with the cause";
        // No output of any kind may appear for a run refused on its inputs.
        EXPECT_TRUE(fs::is_empty(out_));
    }
}

TEST_F(Cli, UnwritableOutputFolderGivesUnknownErrorAndNoPage) {
    const std::string visible = Uniform("v.png", 200, 40, {90, 90, 90});
    const std::string invisible = Uniform("i.png", 200, 40, {0, 0, 0});
    // A regular file where the folder should be, or above it: cannot be
    // written or made, not even by root.
    const std::string notAFolder = Uniform("plain.png", 2, 2, {0, 0, 0});
    // The regular file itself and a path beneath it, so that the folder can be neither used nor
    // created.
    for (const std::string& folder : {notAFolder, notAFolder + "/sub"}) {
        for (const std::string format : {"png", "jpeg"}) {
            const TRun run = Run(
                {"generate", "--visible", visible, "--invisible", invisible, "--out-dir", folder, "--format", format});
            EXPECT_EQ(run.Code, 1);
            EXPECT_EQ(FirstLine(run.Err), "Unknown error !");
            // Besides the fixed first line, standard error must name the offending path.
            EXPECT_NE(run.Err.find(notAFolder), std::string::npos) << "the cause names the place: " << run.Err;
        }
    }
    // demo.html would be in dir_ only if the program had fallen back to the parent of the output
    // folder.
    EXPECT_FALSE(fs::exists(dir_ / "demo.html"));
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(Cli, MissingOutputFolderIsMadeWithItsParents) {
    const std::string visible = Uniform("v.png", 200, 40, {90, 90, 90});
    const std::string invisible = Uniform("i.png", 200, 40, {0, 0, 0});
    // Two folder levels that do not exist yet, so that both parents must be created.
    const fs::path folder = dir_ / "new" / "deeper";
    const TRun run = Run({"generate", "--visible", visible, "--invisible", invisible, "--out-dir", folder.string()});
    ASSERT_EQ(run.Code, 0) << run.Err;
    for (const char* name : {"invisible.png", "demo.html", "reveal.html"})
        EXPECT_TRUE(fs::is_regular_file(folder / name));
    EXPECT_NE(run.Out.find((folder / "reveal.html").string()), std::string::npos);
    // A run that cannot start makes no folder.
    const fs::path unused = dir_ / "unused";
    // The visible picture is missing, so the run is refused before it creates any output folder.
    const TRun refused = Run({"generate", "--visible", (dir_ / "none.png").string(), "--invisible", invisible,
                              "--out-dir", unused.string()});
    EXPECT_EQ(refused.Code, 1);
    EXPECT_FALSE(fs::exists(unused));
}

// A picture that cannot be read stops the run with the loader's message and
// writes nothing (it made a result with a black half and exit 0). The
// generator's refusal comes with the import work; the command line passes it on.
TEST_F(Cli, UnreadablePictureStopsTheRunWithTheLoadersMessage) {
    // good.png serves as both pictures to make a real JPEG result, which the broken JPEG cases are
    // cut from.
    const std::string good = Uniform("good.png", 200, 40, {90, 90, 90});
    // A JPEG file of our own making: a run's result.
    const fs::path made = dir_ / "made";
    ASSERT_EQ(
        Run({"generate", "--visible", good, "--invisible", good, "--format", "jpeg", "--out-dir", made.string()}).Code,
        0);
    const std::string whole = ReadFile(made / "invisible.jpg"), png = ReadFile(good);
    ASSERT_GT(whole.size(), 1000u);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case must fail to load: a valid PNG start followed by filler bytes, JPEG data cut at
    // two lengths, only the first eight PNG bytes, and plain text.
    const Case cases[] = {
        {"corrupt.png", png.substr(0, 33) + std::string(200, '\x5a')},
        {"truncated.jpg", whole.substr(0, 200)},          // cut short in its tables
        {"half.jpg", whole.substr(0, whole.size() / 2)},  // an interrupted download
        {"eight.png", png.substr(0, 8)},
        {"notes.txt", "shopping list"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir_ / c.name).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string loaderMessage;
        // The expected message is taken from the loader itself, so the test hard-codes no loader
        // text.
        try {
            TFastDIB probe;
            LoadPictureToDIBChecked(path, probe);
        } catch (const std::exception& e) {
            loaderMessage = e.what();
        }
        // A case that loads leaves the message empty and stops the test here.
        ASSERT_FALSE(loaderMessage.empty()) << c.name << " can be read: not a fixture";
        // Each broken file is tried both as the visible and as the invisible picture.
        for (const bool visibleSide : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (visibleSide ? " as the visible picture" : " as the invisible picture"));
            const TRun run = Run({"generate", "--visible", visibleSide ? path : good, "--invisible",
                                  visibleSide ? good : path, "--out-dir", out_.string()});
            EXPECT_EQ(run.Code, 1);
            EXPECT_NE(run.Err.find(loaderMessage), std::string::npos) << run.Err;
            EXPECT_TRUE(run.Out.empty());
            // Nothing on standard output and nothing in out_, on either side.
            EXPECT_TRUE(fs::is_empty(out_));
        }
    }
}

TEST_F(Cli, OpenStartsTheDesktopHandlerWithThePage) {
    const std::string visible = Uniform("v.png", 200, 40, {90, 90, 90});
    const std::string invisible = Uniform("i.png", 200, 40, {0, 0, 0});
    const fs::path bin = dir_ / "bin", marker = dir_ / "opened.txt";
    fs::create_directory(bin);
    {
        std::ofstream script(bin / "xdg-open");
        // The argument is written to a .tmp file that is then renamed into place, so the test sees
        // either no marker or a complete one.
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".tmp' && mv '" << marker.string()
               << ".tmp' '" << marker.string() << "'\n";
    }
    // Gives the owner read, write and execute rights, so the script can be run.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Each option paired with the page it must open.
    for (const auto& [option, page] : {std::pair{"--open", "demo.html"}, std::pair{"--open-reveal", "reveal.html"}}) {
        fs::remove(marker);
        const TRun run =
            Run({"generate", "--visible", visible, "--invisible", invisible, "--out-dir", out_.string(), option},
                {"PATH=" + bin.string() + ":/usr/bin:/bin"});
        ASSERT_EQ(run.Code, 0) << run.Err;
        // The opener is not waited for.
        for (int i = 0; i < 200 && !fs::exists(marker); ++i) ::usleep(20000);
        // If the marker never appeared, ReadFile gives an empty string and the comparison fails,
        // naming the option.
        EXPECT_EQ(ReadFile(marker), Out(page)) << option;
    }
}

// --- decode and reveal ------------------------------------------------------------

TEST_F(Cli, DecodeWritesThePictureAsTheGeneratorLoadsIt) {
    TFastDIB picture;
    // Every channel stays within a byte: x * 30 reaches 180 and top * 50 reaches 200.
    MakePicture(picture, 7, 5, [](int top, int x) {
        return TPixelBGR{static_cast<uint8_t>(x * 30), static_cast<uint8_t>(top * 50), 77};
    });
    const std::string in = Fixture("p.png", picture);
    const TRun run = Run({"decode", in, Out("d.png")});
    ASSERT_EQ(run.Code, 0) << run.Err;
    TFastDIB decoded;
    testing::ReadPicture(Out("d.png"), decoded);
    ASSERT_EQ(decoded.Width(), 7);
    ASSERT_EQ(decoded.Height(), 5);
    for (int top = 0; top < 5; ++top)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(At(decoded, top, x), At(picture, top, x));
}

// The formats pictures come in today, upright: the same pixels as the core loads.
TEST_F(Cli, DecodeReadsWebpAvifAndHeic) {
    const std::string data = std::string(VELORIN_TEST_DATA) + "/";
    const struct {
        const char* file;
        int width, height;
    } cases[] = {{"webp/alpha.webp", 36, 28},
                 {"avif/photo-irot-1-imir-1.avif", 75, 100},
                 {"heif/phone-grid-irot-3.heic", 75, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TRun run = Run({"decode", data + c.file, Out("d.png")});
        ASSERT_EQ(run.Code, 0) << run.Err;
        TFastDIB decoded, loaded;
        testing::ReadPicture(Out("d.png"), decoded);
        LoadPictureToDIBChecked(data + c.file, loaded);
        ASSERT_EQ(decoded.Width(), c.width);
        ASSERT_EQ(decoded.Height(), c.height);
        int differing = 0;
        for (int top = 0; top < c.height; ++top)
            for (int x = 0; x < c.width; ++x) differing += !(At(decoded, top, x) == At(loaded, top, x));
        EXPECT_EQ(differing, 0);
        // Removed so that the next case cannot read this case's output.
        fs::remove(Out("d.png"));
    }
}

TEST_F(Cli, DecodeReportsTheLoadersMessage) {
    const std::string broken = (dir_ / "broken.png").string();
    // The loader's own message for this file is what decode must print as its first line.
    std::ofstream(broken) << "not a picture";
    std::string loaderMessage;
    try {
        TPicture holder;
        holder.LoadFromFile(broken);
    } catch (const Exception& e) {
        loaderMessage = e.Message();
    }
    ASSERT_FALSE(loaderMessage.empty());
    struct Case {
        std::string input, message;
    };
    const std::string unknown = (dir_ / "picture.xyz").string();
    std::ofstream(unknown) << "x";
    // A readable-looking file with an unknown extension is refused by its extension, with fixed
    // text.
    for (const Case& c : {Case{broken, loaderMessage}, Case{unknown, "Unknown picture file extension (.xyz)"}}) {
        const TRun run = Run({"decode", c.input, Out("d.png")});
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(FirstLine(run.Err), c.message);
        EXPECT_FALSE(fs::exists(Out("d.png")));
    }
}

// A result made from a bold shape, read back and revealed by the command line.
TEST_F(Cli, RevealShowsTheHiddenShapeAlsoFromAJpegResult) {
    TFastDIB visible, invisible;
    // The top half is one colour and the bottom half another; the invisible picture is a black
    // disc of radius 55 centred at (120, 80) on white.
    MakePicture(visible, 240, 160, [](int top, int) {
        return top < 80 ? TPixelBGR{200, 120, 40} : TPixelBGR{30, 160, 90};
    });
    MakePicture(invisible, 240, 160, [](int top, int x) {
        const int dx = x - 120, dy = top - 80;
        return dx * dx + dy * dy < 55 * 55 ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255};
    });
    const std::string v = Fixture("v.png", visible), i = Fixture("i.png", invisible);
    for (const std::string format : {"png", "jpeg"}) {
        ASSERT_EQ(
            Run({"generate", "--visible", v, "--invisible", i, "--out-dir", out_.string(), "--format", format}).Code,
            0);
        const std::string result = Out(format == "png" ? "invisible.png" : "invisible.jpg");
        const TRun run = Run({"reveal", result, Out("hidden.png")});
        ASSERT_EQ(run.Code, 0) << run.Err;
        TFastDIB hidden;
        testing::ReadPicture(Out("hidden.png"), hidden);
        // Brightness correlations: the revealed picture must follow the disc (above 0.85) and not
        // the visible halves (below 0.25), and by at least four times as much; for example, 0.9
        // allows at most 0.225.
        const double withInvisible = testing::Correlation(testing::Brightness(hidden), testing::Brightness(invisible));
        const double withVisible = testing::Correlation(testing::Brightness(hidden), testing::Brightness(visible));
        EXPECT_GT(withInvisible, 0.85) << format;
        EXPECT_LT(std::abs(withVisible), 0.25) << format;
        EXPECT_GT(withInvisible, 4 * std::abs(withVisible)) << format;
    }
}

// A mirage run writes its picture and page only; reveal shows it on white
// and on black, and refuses a picture without transparency.
TEST_F(Cli, MirageOnWhiteAndOnBlack) {
    TFastDIB visible, invisible;
    MakePicture(visible, 240, 160, [](int top, int x) {
        // x reaches 239, so blue, green and red all stay within a byte.
        return TPixelBGR{static_cast<uint8_t>(x), static_cast<uint8_t>(top), static_cast<uint8_t>(255 - x)};
    });
    MakePicture(invisible, 240, 160, [](int top, int x) {
        const int dx = x - 120, dy = top - 80;
        return dx * dx + dy * dy < 55 * 55 ? TPixelBGR{0, 0, 0} : TPixelBGR{255, 255, 255};
    });
    const std::string v = Fixture("v.png", visible), i = Fixture("i.png", invisible);
    const TRun made =
        Run({"generate", "--visible", v, "--invisible", i, "--out-dir", out_.string(), "--format", "mirage"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    // A mirage run reports only its two files, in this order, and writes none of the ordinary
    // outputs.
    EXPECT_EQ(made.Out, Out("mirage.png") + "\n" + Out("mirage.html") + "\n");
    for (const char* absent : {"demo.html", "reveal.html", "invisible.png"})
        EXPECT_FALSE(fs::exists(Out(absent))) << absent;

    struct Case {
        const char* mode;
        const TFastDIB& shows;
        const TFastDIB& hides;
    };
    // On white the visible picture must show and the invisible one hide; on black the roles are
    // swapped.
    for (const Case& c : {Case{"white", visible, invisible}, Case{"black", invisible, visible}}) {
        const TRun run = Run({"reveal", Out("mirage.png"), Out("view.png"), "--mode", c.mode});
        ASSERT_EQ(run.Code, 0) << run.Err;
        TFastDIB view;
        testing::ReadPicture(Out("view.png"), view);
        EXPECT_GT(testing::Correlation(testing::Brightness(view), testing::Brightness(c.shows)), 0.9) << c.mode;
        EXPECT_LT(std::abs(testing::Correlation(testing::Brightness(view), testing::Brightness(c.hides))), 0.3)
            << c.mode;
    }

    // The plain PNG fixture has no alpha, so reveal refuses it with a message that begins with the
    // file's path and writes no output.
    const TRun opaque = Run({"reveal", v, Out("x.png"), "--mode", "black"});
    EXPECT_EQ(opaque.Code, 1);
    EXPECT_EQ(FirstLine(opaque.Err),
              v + " has no transparency: only a mirage picture looks different on white and on black");
    EXPECT_FALSE(fs::exists(Out("x.png")));
}

TEST_F(Cli, RevealSelectedWithAChosenHighlight) {
    TFastDIB picture;
    MakeUniform(picture, 6, 4, {10, 20, 30});
    const std::string in = Fixture("p.png", picture);
    // The highlight is read as RRGGBB, so FF8000 must become blue 0, green 0x80, red 0xFF in the
    // pixels that carry the visible picture; every other pixel keeps the source colour.
    const TRun run = Run({"reveal", in, Out("s.png"), "--mode", "selected", "--highlight", "FF8000"});
    ASSERT_EQ(run.Code, 0) << run.Err;
    TFastDIB view;
    testing::ReadPicture(Out("s.png"), view);
    for (int top = 0; top < 4; ++top)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(At(view, top, x),
                      (testing::CarriesVisible(top, x) ? TPixelBGR{0, 0x80, 0xFF} : TPixelBGR{10, 20, 30}));
}

// --- usage --------------------------------------------------------------------------

TEST_F(Cli, UsageErrorsHelpAndVersion) {
    const std::string p = Uniform("v.png", 8, 8, {0, 0, 0});
    // Each argument list is a usage error: no command, an unknown command, a missing picture, a
    // bad value, an unknown option, an option without its value, or a missing output path.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"bogus"},
             {"generate", "--invisible", p},
             {"generate", "--visible", p},
             {"generate", "--visible", p, "--invisible", p, "--width", "abc"},
             {"generate", "--visible", p, "--invisible", p, "--format", "gif"},
             {"generate", "--visible", p, "--invisible", p, "--frobnicate"},
             {"generate", "--visible", p, "--invisible", p, "--quality"},
             {"decode", p},
             {"reveal", p, Out("r.png"), "--mode", "sideways"},
             {"reveal", p, Out("r.png"), "--highlight", "12345"},
         }) {
        const TRun run = Run(args);
        // Usage errors exit with 2, apart from the 1 of failed runs; the first argument tells
        // which case failed.
        EXPECT_EQ(run.Code, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(run.Err.find("velorin-cli"), std::string::npos);
    }
    // No usage error may write anything.
    EXPECT_TRUE(fs::is_empty(out_));
    const TRun help = Run({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("generate --visible FILE --invisible FILE"), std::string::npos);
    const TRun version = Run({"--version"});
    EXPECT_EQ(version.Code, 0);
    // The whole version output is compared, trailing newline included.
    EXPECT_EQ(version.Out, "velorin-cli 1.0\n");
}

}  // namespace
}  // namespace velorin
