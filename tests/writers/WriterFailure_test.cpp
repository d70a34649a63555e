// SPDX-License-Identifier: GPL-2.0-or-later
// Writer state, the file layer and failures: bad sizes, files that cannot be
// created, a full disk, and what is left on disk afterwards; writes on
// separate writers, also on threads, do not meet.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "WriterTestUtil.h"
#include "writers/OutputFile.h"

namespace velorin::test {
namespace {

enum class Fmt { JPEG, PNG };

const char* Name(Fmt f) { return f == Fmt::JPEG ? "JPEG" : "PNG"; }

// A writer of either format; JPEG with the settings the generator uses.
class TAnyWriter {
public:
    explicit TAnyWriter(Fmt f) : f_(f) {}
    void Begin(const std::string& path, int w, int h) {
        f_ == Fmt::JPEG ? jpeg_.BeginJPEG(path, w, h, TJPEGSettings{500, true, 0}) : png_.BeginPNG(path, w, h);
    }
    void Rows(const TFastDIB& dib) { f_ == Fmt::JPEG ? jpeg_.WriteJPEGRows(dib) : png_.WritePNGRows(dib); }
    void End() { f_ == Fmt::JPEG ? jpeg_.EndJPEG() : png_.EndPNG(); }
    void Write(const std::string& path, const TFastDIB& dib) {
        Begin(path, dib.Width(), dib.Height());
        Rows(dib);
        End();
    }
    const TWriterState& State() const { return f_ == Fmt::JPEG ? jpeg_.State() : png_.State(); }

private:
    Fmt f_;
    TJPEGWriter jpeg_;
    TPNGWriter png_;
};

// Runs op and returns the message of the velorin::Exception it throws, or
// "(no error)".
template <class E = Exception, class Op>
std::string ErrorOf(Op&& op) {
    try {
        op();
    } catch (const E& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return std::string("(other exception) ") + e.what();
    }
    return "(no error)";
}

// Lowers the file size limit of this process for its lifetime; writes past it
// fail with EFBIG instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) ADD_FAILURE() << "setrlimit failed";
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

class WriterFailureTest : public WriterTest {
protected:
    void WriteFile(Fmt f, const std::string& path, const TFastDIB& dib) {
        f == Fmt::JPEG ? WriteJPEGFile(path, dib) : WritePNGFile(path, dib);
    }
    // Writes a small good picture at path, to be left alone by failing writes.
    Bytes PutPrevious(Fmt f, const std::string& path) {
        const auto prev = MakeDib(3, 3, [](int x, int y) { return RGB{uint8_t(x * 50), uint8_t(y * 70), 9}; });
        WriteFile(f, path, *prev);
        return ReadBytes(path);
    }
};

TEST_F(WriterFailureTest, CompleteWriteLeavesOnlyTheFinalFileAndReplacesAnOldOne) {
    const auto first = MakeDib(5, 4, Noise);
    const auto second = MakeDib(6, 2, [](int x, int y) { return RGB{uint8_t(x), uint8_t(y), 77}; });
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG}) {
        SCOPED_TRACE(Name(f));
        const std::string path = dir / (f == Fmt::JPEG ? "out.jpg" : "out.png");
        TAnyWriter w(f);
        w.Write(path, *first);
        w.Write(path, *second);
        EXPECT_EQ(w.State().OutputStream, nullptr);
        TImage img;
        ASSERT_TRUE(f == Fmt::JPEG ? DecodeJPEG(ReadBytes(path), img) : DecodePNG(ReadBytes(path), img));
        EXPECT_EQ(img.Width, 6);
        EXPECT_EQ(img.Height, 2);
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"out.jpg", "out.png"}));
}

TEST_F(WriterFailureTest, NameOfTheLongestAllowedLengthCanBeWritten) {
    const std::string name(255, 'n');  // NAME_MAX: no room for a suffix
    const auto dib = MakeDib(3, 2, Noise);
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG}) {
        SCOPED_TRACE(Name(f));
        WriteFile(f, dir / name, *dib);
        EXPECT_EQ(dir.List(), std::vector<std::string>{name});
    }
}

TEST_F(WriterFailureTest, BadSizesFailInBeginWithTheLibraryText) {
    struct Case {
        Fmt f;
        int w, h;
        const char* text;
    };
    const Case cases[] = {
        {Fmt::JPEG, 0, 2, "Empty JPEG image (DNL not supported)"},
        {Fmt::JPEG, 2, 0, "Empty JPEG image (DNL not supported)"},
        {Fmt::JPEG, 65501, 2, "Maximum supported image dimension is 65500 pixels"},
        {Fmt::JPEG, 2, 65501, "Maximum supported image dimension is 65500 pixels"},
        {Fmt::JPEG, -1, 2, "Maximum supported image dimension is 65500 pixels"},
        {Fmt::PNG, 0, 2, "Invalid IHDR data"},
        {Fmt::PNG, 2, 0, "Invalid IHDR data"},
        {Fmt::PNG, 2, -1, "Invalid IHDR data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.f)) + " " + std::to_string(c.w) + " x " + std::to_string(c.h));
        const std::string path = dir / "bad";
        const Bytes previous = PutPrevious(c.f, path);
        {
            TAnyWriter w(c.f);
            EXPECT_EQ(ErrorOf<Exception>([&] { w.Begin(path, c.w, c.h); }), c.text);
            // The stopped write stays open in a temporary file; the old picture is untouched.
            ASSERT_NE(w.State().OutputStream, nullptr);
            const std::string temp = w.State().OutputStream->TempName();
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"bad", temp.substr(dir.Path().size() + 1)}));
            EXPECT_EQ(ReadBytes(path), previous);
            // Rows of the stopped write report the same failure.
            const auto dib = MakeDib(2, 2, Noise);
            EXPECT_EQ(ErrorOf([&] { w.Rows(*dib); }), c.text);
        }
        // The writer's end of life releases it.
        EXPECT_EQ(dir.List(), std::vector<std::string>{"bad"});
        EXPECT_EQ(ReadBytes(path), previous);
    }
}

TEST_F(WriterFailureTest, LargestJPEGSizeIsAccepted) {
    TJPEGWriter w;
    EXPECT_NO_THROW(w.BeginJPEG(dir / "wide.jpg", 65500, 1, jpeg));
    EXPECT_NO_THROW(w.BeginJPEG(dir / "tall.jpg", 1, 65500, jpeg));
}

TEST_F(WriterFailureTest, FileThatCannotBeCreatedFailsBeginAndChangesNothing) {
    WriteBytes(dir / "plain.txt", {1, 2, 3});
    std::filesystem::create_directory(dir / "sub");
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "missing/x.png", "No such file or directory"},
        {dir / "plain.txt/x.png", "Not a directory"},
        {dir / "sub", "Is a directory"},
    };
    const auto dib = MakeDib(4, 5, Noise);
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG}) {
        TAnyWriter w(f);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(f)) + " " + c.path);
            w.Write(dir / "good", *dib);  // counters now 5 and 5
            EXPECT_EQ(ErrorOf<EInOutError>([&] { w.Begin(c.path, 8, 9); }),
                      "Cannot create file " + c.path + ": " + c.reason);
            EXPECT_EQ(w.State().OutputStream, nullptr);
            EXPECT_EQ(w.State().RowsTotal, 5);
            EXPECT_EQ(w.State().RowsWritten, 5);
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"good", "plain.txt", "sub"}));
        }
    }
}

// Checks inside a child process; a failed check ends it with exit code 1.
#define CHILD_CHECK(cond)                                                           \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            std::_Exit(1);                                                          \
        }                                                                           \
    } while (0)

TEST_F(WriterFailureTest, UnwritableFolderAndWriteProtectedFileAreRefused) {
    // Permission bits do not stop root, so the checks run in a child that gives
    // up root (when it has it) for the unprivileged "nobody".
    ::chmod(dir.Path().c_str(), 0755);
    std::filesystem::create_directory(dir / "ro");
    std::filesystem::create_directory(dir / "rw");
    ::chmod((dir / "ro").c_str(), 0555);
    ::chmod((dir / "rw").c_str(), 0777);
    const std::string locked = dir / "rw/locked.png";
    const Bytes previous = PutPrevious(Fmt::PNG, locked);
    ::chmod(locked.c_str(), 0444);
    const auto dib = MakeDib(2, 2, Noise);

    EXPECT_EXIT(
        {
            if (::geteuid() == 0) CHILD_CHECK(::setgid(65534) == 0 && ::setuid(65534) == 0);
            CHILD_CHECK(ErrorOf<EInOutError>([&] { TAnyWriter(Fmt::JPEG).Begin(dir / "ro/x.jpg", 2, 2); }) ==
                        "Cannot create file " + dir / "ro/x.jpg" + ": Permission denied");
            CHILD_CHECK(ErrorOf<EInOutError>([&] { TAnyWriter(Fmt::PNG).Begin(locked, 2, 2); }) ==
                        "Cannot create file " + locked + ": Permission denied");
            CHILD_CHECK(ReadBytes(locked) == previous);
            // The same user can write into the writable folder.
            WritePNGFile(dir / "rw/new.png", *dib);
            TImage img;
            CHILD_CHECK(DecodePNG(ReadBytes(dir / "rw/new.png"), img) && img.Width == 2);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WriterFailureTest, NewFileFollowsTheUmaskAndAReplacedFileKeepsItsMode) {
    const mode_t oldMask = ::umask(022);
    const auto dib = MakeDib(2, 2, Noise);
    struct stat st {};
    WritePNGFile(dir / "new.png", *dib);
    ASSERT_EQ(::stat((dir / "new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    WriteJPEGFile(dir / "kept.jpg", *dib);
    ::chmod((dir / "kept.jpg").c_str(), 0640);
    WriteJPEGFile(dir / "kept.jpg", *dib);
    ASSERT_EQ(::stat((dir / "kept.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ::umask(oldMask);
}

TEST_F(WriterFailureTest, FullDiskFailsTheRunningOperationAndKeepsThePreviousFile) {
    enum Stage { kBegin, kRows, kEnd };
    struct Case {
        Fmt f;
        long limit;  // bytes; negative: that many bytes short of the complete file
        Stage fails;
    };
    const Case cases[] = {
        {Fmt::JPEG, 3000, kEnd},  // a full 4096-byte block cannot be written
        {Fmt::JPEG, -1, kEnd},    // the last, partial block cannot be written
        {Fmt::PNG, 20, kBegin},   // signature and header
        {Fmt::PNG, 3000, kRows},  // image data
        {Fmt::PNG, -6, kEnd},     // IEND
    };
    const auto dib = MakeDib(256, 128, Noise);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.f)) + " limit " + std::to_string(c.limit));
        const std::string path = dir / "final";
        WriteFile(c.f, dir / "probe", *dib);
        const long complete = static_cast<long>(ReadBytes(dir / "probe").size());
        std::filesystem::remove(dir / "probe");
        const Bytes previous = PutPrevious(c.f, path);
        const std::string expected = "Stream write error on " + path + ": File too large";

        std::string error;
        Stage stage = kBegin;
        TAnyWriter w(c.f);
        {
            TFileSizeLimit limit(static_cast<rlim_t>(c.limit > 0 ? c.limit : complete + c.limit));
            error = ErrorOf<EInOutError>([&] {
                w.Begin(path, 256, 128);
                stage = kRows;
                w.Rows(*dib);
                stage = kEnd;
                w.End();
            });
        }
        EXPECT_EQ(error, expected);
        EXPECT_EQ(stage, c.fails);
        EXPECT_EQ(ReadBytes(path), previous);
        if (c.fails == kEnd) {
            // The end operation released everything before it reported.
            EXPECT_EQ(w.State().OutputStream, nullptr);
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"final"}));
        } else {
            EXPECT_NE(w.State().OutputStream, nullptr);
            EXPECT_EQ(dir.List().size(), 2u);
            // The writer's next begin removes the temporary file of the stopped write.
            w.Write(dir / "next", *MakeDib(1, 1, Noise));
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"final", "next"}));
            std::filesystem::remove(dir / "next");
        }
        EXPECT_EQ(ReadBytes(path), previous);
    }
}

TEST_F(WriterFailureTest, TooFewRowsFailTheEndAndCreateNoFile) {
    const auto shortDib = MakeDib(256, 200, Noise);
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG}) {
        SCOPED_TRACE(Name(f));
        TAnyWriter w(f);
        w.Begin(dir / "short", 256, 256);
        w.Rows(*shortDib);
        EXPECT_EQ(ErrorOf([&] { w.End(); }),
                  f == Fmt::JPEG ? "Application transferred too few scanlines" : "Only 200 of 256 rows were written");
        EXPECT_EQ(w.State().OutputStream, nullptr);
        EXPECT_TRUE(dir.List().empty());
    }
}

TEST_F(WriterFailureTest, UnsuitableBufferIsRefusedBeforeTheLibrarySeesIt) {
    auto narrow = MakeDib(7, 4, Noise);
    TFastDIB eightBit;
    eightBit.SetSize(8, 4, 8);
    const auto good = MakeDib(8, 4, Noise);
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG}) {
        SCOPED_TRACE(Name(f));
        TAnyWriter w(f);
        w.Begin(dir / "u", 8, 4);
        EXPECT_NE(ErrorOf([&] { w.Rows(*narrow); }), "(no error)");
        EXPECT_NE(ErrorOf([&] { w.Rows(eightBit); }), "(no error)");
        EXPECT_EQ(w.State().RowsWritten, 0);
        // The write goes on with a suitable buffer.
        w.Rows(*good);
        w.End();
        TImage img;
        ASSERT_TRUE(f == Fmt::JPEG ? DecodeJPEG(ReadBytes(dir / "u"), img) : DecodePNG(ReadBytes(dir / "u"), img));
        EXPECT_EQ(img.Width, 8);
    }
}

TEST_F(WriterFailureTest, OperationsOutOfOrder) {
    const auto dib = MakeDib(2, 2, Noise);
    TJPEGWriter jpegWriter;
    TPNGWriter pngWriter;
    EXPECT_NO_THROW(jpegWriter.EndJPEG());  // idle: nothing to finish
    EXPECT_NO_THROW(pngWriter.EndPNG());
    EXPECT_EQ(ErrorOf([&] { jpegWriter.WriteJPEGRows(*dib); }), "WriteJPEGRows without an open JPEG write");
    EXPECT_EQ(ErrorOf([&] { pngWriter.WritePNGRows(*dib); }), "WritePNGRows without an open PNG write");

    // Another writer's rows or end leave an open write alone.
    jpegWriter.BeginJPEG(dir / "j.jpg", 2, 2, jpeg);
    EXPECT_EQ(ErrorOf([&] { pngWriter.WritePNGRows(*dib); }), "WritePNGRows without an open PNG write");
    jpegWriter.WriteJPEGRows(*dib);
    EXPECT_NO_THROW(pngWriter.EndPNG());
    jpegWriter.EndJPEG();
    TImage img;
    EXPECT_TRUE(DecodeJPEG(ReadBytes(dir / "j.jpg"), img));

    // An end after a failed begin reports that failure and releases everything.
    EXPECT_THROW(pngWriter.BeginPNG(dir / "z.png", 0, 1), EPNGWriteError);
    EXPECT_EQ(ErrorOf([&] { pngWriter.EndPNG(); }), "Invalid IHDR data");
    EXPECT_EQ(pngWriter.State().OutputStream, nullptr);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"j.jpg"});
}

// Writes open at the same time, interleaved or on threads, each with its own
// settings, give the files that the same writes give one after the other.
TEST_F(WriterFailureTest, SeparateWritersDoNotMeet) {
    struct Case {
        Fmt f;
        TJPEGSettings jpeg;
        TPNGOptions png;
        int w, h;
    };
    const Case cases[] = {
        {Fmt::JPEG, {500, true, 0}, {}, 64, 48},
        {Fmt::JPEG, {75, false, 300}, {}, 40, 70},
        {Fmt::PNG, {}, {false, PNGFileGamma, 72}, 50, 30},
        {Fmt::PNG, {}, {false, PNGDisplayGamma, 0}, 33, 66},
    };
    constexpr size_t n = std::size(cases);
    std::vector<std::unique_ptr<TFastDIB>> dibs;
    for (size_t k = 0; k < n; ++k)
        dibs.push_back(MakeDib(cases[k].w, cases[k].h, [k](int x, int y) { return Noise(x + int(k) * 1000, y); }));
    auto name = [&](const char* set, size_t k) { return dir / (set + std::to_string(k)); };
    auto writeAlone = [&](size_t k, const std::string& path) {
        const Case& c = cases[k];
        c.f == Fmt::JPEG ? velorin::WriteJPEGFile(path, *dibs[k], c.jpeg)
                         : velorin::WritePNGFile(path, *dibs[k], c.png);
    };
    for (size_t k = 0; k < n; ++k) writeAlone(k, name("alone", k));

    // Interleaved: every begin, then every rows, then every end.
    TJPEGWriter jpegWriters[n];
    TPNGWriter pngWriters[n];
    for (size_t k = 0; k < n; ++k) {
        const Case& c = cases[k];
        c.f == Fmt::JPEG ? jpegWriters[k].BeginJPEG(name("mixed", k), c.w, c.h, c.jpeg)
                         : pngWriters[k].BeginPNG(name("mixed", k), c.w, c.h, c.png);
    }
    for (size_t k = n; k-- > 0;)
        cases[k].f == Fmt::JPEG ? jpegWriters[k].WriteJPEGRows(*dibs[k]) : pngWriters[k].WritePNGRows(*dibs[k]);
    for (size_t k = 0; k < n; ++k) cases[k].f == Fmt::JPEG ? jpegWriters[k].EndJPEG() : pngWriters[k].EndPNG();

    // On threads, each case several times.
    std::vector<std::thread> threads;
    for (int round = 0; round < 3; ++round)
        for (size_t k = 0; k < n; ++k)
            threads.emplace_back(
                [&, k, round] { writeAlone(k, name(("thread" + std::to_string(round) + "-").c_str(), k)); });
    for (std::thread& t : threads) t.join();

    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const Bytes alone = ReadBytes(name("alone", k));
        ASSERT_GT(alone.size(), 100u);
        EXPECT_EQ(ReadBytes(name("mixed", k)), alone);
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(ReadBytes(name(("thread" + std::to_string(round) + "-").c_str(), k)), alone) << "round " << round;
    }
    EXPECT_EQ(dir.List().size(), 5 * n);  // no temporary file left
}

}  // namespace
}  // namespace velorin::test
