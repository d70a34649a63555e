// Writer state, the file layer and failures: bad sizes, files that cannot be
// created, a full disk, and what is left on disk afterwards.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "WriterTestUtil.h"
#include "writers/OutputFile.h"

namespace velorin::test {
namespace {

enum class Fmt { JPEG, PNG };

const char* Name(Fmt f) { return f == Fmt::JPEG ? "JPEG" : "PNG"; }

void Begin(Fmt f, const std::string& path, int w, int h) {
    f == Fmt::JPEG ? BeginJPEG(path, w, h) : BeginPNG(path, w, h);
}
void Rows(Fmt f, const TFastDIB& dib) { f == Fmt::JPEG ? WriteJPEGRows(dib) : WritePNGRows(dib); }
void End(Fmt f) { f == Fmt::JPEG ? EndJPEG() : EndPNG(); }
void WriteFile(Fmt f, const std::string& path, const TFastDIB& dib) {
    f == Fmt::JPEG ? WriteJPEGFile(path, dib) : WritePNGFile(path, dib);
}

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
        WriteFile(f, path, *first);
        WriteFile(f, path, *second);
        EXPECT_EQ(WriterState().OutputStream, nullptr);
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

        EXPECT_EQ(ErrorOf<Exception>([&] { Begin(c.f, path, c.w, c.h); }), c.text);
        // The stopped write stays open in a temporary file; the old picture is untouched.
        ASSERT_NE(WriterState().OutputStream, nullptr);
        const std::string temp = WriterState().OutputStream->TempName();
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"bad", temp.substr(dir.Path().size() + 1)}));
        EXPECT_EQ(ReadBytes(path), previous);
        // Rows of the stopped write report the same failure.
        const auto dib = MakeDib(2, 2, Noise);
        EXPECT_EQ(ErrorOf([&] { Rows(c.f, *dib); }), c.text);

        // The next begin, of the other format, releases it.
        const Fmt other = c.f == Fmt::JPEG ? Fmt::PNG : Fmt::JPEG;
        WriteFile(other, dir / "next", *dib);
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"bad", "next"}));
        EXPECT_EQ(ReadBytes(path), previous);
        std::filesystem::remove(dir / "next");
    }
}

TEST_F(WriterFailureTest, LargestJPEGSizeIsAccepted) {
    EXPECT_NO_THROW(BeginJPEG(dir / "wide.jpg", 65500, 1));
    EXPECT_NO_THROW(BeginJPEG(dir / "tall.jpg", 1, 65500));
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
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(f)) + " " + c.path);
            WriteFile(f, dir / "good", *dib);  // counters now 5 and 5
            EXPECT_EQ(ErrorOf<EInOutError>([&] { Begin(f, c.path, 8, 9); }),
                      "Cannot create file " + c.path + ": " + c.reason);
            EXPECT_EQ(WriterState().OutputStream, nullptr);
            EXPECT_EQ(WriterState().RowsTotal, 5);
            EXPECT_EQ(WriterState().RowsWritten, 5);
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"good", "plain.txt", "sub"}));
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
            CHILD_CHECK(ErrorOf<EInOutError>([&] { BeginJPEG(dir / "ro/x.jpg", 2, 2); }) ==
                        "Cannot create file " + dir / "ro/x.jpg" + ": Permission denied");
            CHILD_CHECK(ErrorOf<EInOutError>([&] { BeginPNG(locked, 2, 2); }) ==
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
        {
            TFileSizeLimit limit(static_cast<rlim_t>(c.limit > 0 ? c.limit : complete + c.limit));
            error = ErrorOf<EInOutError>([&] {
                Begin(c.f, path, 256, 128);
                stage = kRows;
                Rows(c.f, *dib);
                stage = kEnd;
                End(c.f);
            });
        }
        EXPECT_EQ(error, expected);
        EXPECT_EQ(stage, c.fails);
        EXPECT_EQ(ReadBytes(path), previous);
        if (c.fails == kEnd) {
            // The end operation released everything before it reported.
            EXPECT_EQ(WriterState().OutputStream, nullptr);
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"final"}));
        } else {
            EXPECT_NE(WriterState().OutputStream, nullptr);
            EXPECT_EQ(dir.List().size(), 2u);
            // The next begin removes the temporary file of the stopped write.
            WriteFile(Fmt::PNG, dir / "next.png", *MakeDib(1, 1, Noise));
            EXPECT_EQ(dir.List(), (std::vector<std::string>{"final", "next.png"}));
            std::filesystem::remove(dir / "next.png");
        }
        EXPECT_EQ(ReadBytes(path), previous);
    }
}

TEST_F(WriterFailureTest, TooFewRowsFailTheEndAndCreateNoFile) {
    const auto shortDib = MakeDib(256, 200, Noise);
    for (const Fmt f : {Fmt::JPEG, Fmt::PNG}) {
        SCOPED_TRACE(Name(f));
        Begin(f, dir / "short", 256, 256);
        Rows(f, *shortDib);
        EXPECT_EQ(ErrorOf([&] { End(f); }),
                  f == Fmt::JPEG ? "Application transferred too few scanlines" : "Only 200 of 256 rows were written");
        EXPECT_EQ(WriterState().OutputStream, nullptr);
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
        Begin(f, dir / "u", 8, 4);
        EXPECT_NE(ErrorOf([&] { Rows(f, *narrow); }), "(no error)");
        EXPECT_NE(ErrorOf([&] { Rows(f, eightBit); }), "(no error)");
        EXPECT_EQ(WriterState().RowsWritten, 0);
        // The write goes on with a suitable buffer.
        Rows(f, *good);
        End(f);
        TImage img;
        ASSERT_TRUE(f == Fmt::JPEG ? DecodeJPEG(ReadBytes(dir / "u"), img) : DecodePNG(ReadBytes(dir / "u"), img));
        EXPECT_EQ(img.Width, 8);
    }
}

TEST_F(WriterFailureTest, OperationsOutOfOrder) {
    const auto dib = MakeDib(2, 2, Noise);
    EXPECT_NO_THROW(EndJPEG());  // idle: nothing to finish
    EXPECT_NO_THROW(EndPNG());
    EXPECT_EQ(ErrorOf([&] { WriteJPEGRows(*dib); }), "WriteJPEGRows without an open JPEG write");
    EXPECT_EQ(ErrorOf([&] { WritePNGRows(*dib); }), "WritePNGRows without an open PNG write");

    // The other format's end or rows leave an open write alone.
    BeginJPEG(dir / "j.jpg", 2, 2);
    EXPECT_EQ(ErrorOf([&] { WritePNGRows(*dib); }), "WritePNGRows without an open PNG write");
    WriteJPEGRows(*dib);
    EXPECT_EQ(ErrorOf([] { EndPNG(); }), "EndPNG while a JPEG write is open");
    EndJPEG();
    TImage img;
    EXPECT_TRUE(DecodeJPEG(ReadBytes(dir / "j.jpg"), img));

    // An end after a failed begin reports that failure and releases everything.
    EXPECT_THROW(BeginPNG(dir / "z.png", 0, 1), EPNGWriteError);
    EXPECT_EQ(ErrorOf([] { EndPNG(); }), "Invalid IHDR data");
    EXPECT_EQ(WriterState().OutputStream, nullptr);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"j.jpg"});
}

}  // namespace
}  // namespace velorin::test
