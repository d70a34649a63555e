// SPDX-License-Identifier: GPL-2.0-or-later
// Output faults through `velorin-cli generate`: a folder that is missing, not
// writable or a file; a full disk and a file-size limit while the picture or
// the page is written; a read-only picture in the way. Whatever happens, the
// run says so (exit 1), no truncated picture lands under the final name, the
// earlier picture stays as it was, and the demo page is neither written nor
// opened. Also: the run decodes the visible picture once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "imaging/FastDIB.h"
#include "writers/ImageWriters.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> content

constexpr uid_t kNobody = 65534;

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

// A picture of noise: it compresses badly, so the output is large.
void WriteNoisePng(const fs::path& path, int w, int h, uint32_t seed) {
    TFastDIB dib;
    dib.SetSize(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            dib.RowTable[y][x] = static_cast<uint8_t>(seed >> 24);
        }
    WritePNGFile(path.string(), dib);
}

struct RunOptions {
    bool unprivileged = false;  // drop to nobody when we are root
    rlim_t fileSizeLimit = 0;   // RLIMIT_FSIZE for the run, 0: none
};

class OutputFaults : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velorin-output-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::permissions(root_, fs::perms::all);  // nobody must reach the inputs
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home");
        fs::permissions(root_ / "home", fs::perms::all);
        // The desktop opener the CLI calls: it only leaves a mark.
        WriteFile(root_ / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (root_ / "opened").string() + "'\n");
        fs::permissions(root_ / "bin/xdg-open", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                                    fs::perms::group_read | fs::perms::others_read);
        WriteNoisePng(root_ / "visible.png", 400, 300, 1);
        WriteNoisePng(root_ / "invisible.png", 400, 300, 2);
        for (const char* f : {"visible.png", "invisible.png"})
            fs::permissions(root_ / f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add);
    }

    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    std::vector<std::string> Args(const fs::path& outDir, const std::string& format = "png",
                                  std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {VELORIN_CLI,   "generate",
                                         "--visible",   (root_ / "visible.png").string(),
                                         "--invisible", (root_ / "invisible.png").string(),
                                         "--format",    format,
                                         "--out-dir",   outDir.string(),
                                         "--open"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Runs the CLI in a child process; returns its exit code (-signal when a
    // signal ended it). Its output goes to cli.log.
    int Run(const std::vector<std::string>& args, RunOptions options = {}) {
        const pid_t pid = ::fork();
        if (pid == 0) ExecChild(args, options);
        int status = 0;
        ::waitpid(pid, &status, 0);
        log_ = ReadFile(root_ / "cli.log");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    [[noreturn]] void ExecChild(const std::vector<std::string>& args, RunOptions options) const {
        const int log = ::open((root_ / "cli.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(log, 1);
        ::dup2(log, 2);
        const std::string path = (root_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "home").c_str(), 1);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(97);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(98);
    }

    // The opener runs detached from the CLI; give it a moment to show up.
    bool Opened(std::chrono::milliseconds wait) const {
        const auto end = std::chrono::steady_clock::now() + wait;
        do {
            if (fs::exists(root_ / "opened")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // A picture made by a successful earlier run (a small one, so its bytes
    // differ from anything the failing run would write).
    std::string EarlierPicture(const std::string& format) {
        const fs::path dir = root_ / ("earlier-" + format);
        fs::create_directories(dir);
        EXPECT_EQ(Run(Args(dir, format, {"--width", "180", "--height", "20"})), 0) << log_;
        const std::string bytes = ReadFile(dir / (format == "png" ? "invisible.png" : "invisible.jpg"));
        EXPECT_GT(bytes.size(), 100u);
        fs::remove_all(dir);
        // The detached opener of this run may still be on its way: wait for
        // its mark before clearing it, or it lands during the failing run.
        EXPECT_TRUE(Opened(std::chrono::seconds(10)));
        fs::remove(root_ / "opened");
        return bytes;
    }

    // Every failure case ends the same way.
    // failedFile: the file whose write the log must blame, when it matters.
    void ExpectCleanFailure(int exitCode, const fs::path& dir, const Files& before,
                            const std::string& failedFile = "") {
        EXPECT_EQ(exitCode, 1) << log_;
        EXPECT_NE(log_.find("Unknown error !"), std::string::npos) << log_;
        EXPECT_NE(log_.find(failedFile), std::string::npos) << "the failure should concern " << failedFile << ":\n"
                                                            << log_;
        if (fs::is_directory(dir)) {
            const Files after = Contents(dir);
            EXPECT_EQ(after.size(), before.size()) << "files left behind in " << dir;
            for (const auto& [name, content] : before) {
                ASSERT_TRUE(after.count(name)) << name << " is gone";
                EXPECT_TRUE(after.at(name) == content)
                    << name << " changed (" << after.at(name).size() << " bytes, was " << content.size() << ")";
            }
        }
        EXPECT_FALSE(Opened(std::chrono::milliseconds(500))) << "the demo page was opened";
    }

    fs::path root_;
    std::string log_;
};

TEST_F(OutputFaults, SuccessfulRunWritesBothFilesAndOpensThePage) {
    // The baseline the other cases depart from (and proof the opener mark works).
    const fs::path dir = root_ / "out";
    fs::create_directories(dir);
    ASSERT_EQ(Run(Args(dir)), 0) << log_;
    const Files after = Contents(dir);
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(after.count("invisible.png") && after.count("demo.html") && after.count("reveal.html"));
    EXPECT_TRUE(Opened(std::chrono::seconds(10)));
}

// A folder that is not there yet is made, parents too, and the run goes on.
TEST_F(OutputFaults, MissingFolderIsMade) {
    const fs::path dir = root_ / "missing" / "deeper";
    ASSERT_EQ(Run(Args(dir)), 0) << log_;
    const Files after = Contents(dir);
    EXPECT_EQ(after.size(), 3u);
    EXPECT_TRUE(after.count("invisible.png") && after.count("demo.html") && after.count("reveal.html"));
    EXPECT_TRUE(Opened(std::chrono::seconds(10)));
}

TEST_F(OutputFaults, FileWhereTheFolderShouldBe) {
    WriteFile(root_ / "plain", "not a folder");
    for (const fs::path& dir : {root_ / "plain", root_ / "plain" / "sub"}) {
        SCOPED_TRACE(dir.string());
        ExpectCleanFailure(Run(Args(dir)), dir, {});
        EXPECT_EQ(ReadFile(root_ / "plain"), "not a folder");
    }
}

TEST_F(OutputFaults, FolderNotWritable) {
    const fs::path dir = root_ / "locked";
    fs::create_directories(dir);
    const std::string earlier = EarlierPicture("png");
    WriteFile(dir / "invisible.png", earlier);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    ExpectCleanFailure(Run(Args(dir), {.unprivileged = true}), dir, {{"invisible.png", earlier}});
}

TEST_F(OutputFaults, ReadOnlyPictureInTheWay) {
    const fs::path dir = root_ / "out";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);  // the folder itself is writable for anyone
    const std::string earlier = EarlierPicture("png");
    WriteFile(dir / "invisible.png", earlier);
    fs::permissions(dir / "invisible.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ExpectCleanFailure(Run(Args(dir), {.unprivileged = true}), dir, {{"invisible.png", earlier}});
}

// The file-size limit strikes while the picture is written, for both formats.
TEST_F(OutputFaults, FileSizeLimitDuringThePicture) {
    for (const std::string format : {"png", "jpeg"}) {
        SCOPED_TRACE(format);
        const std::string name = format == "png" ? "invisible.png" : "invisible.jpg";
        const fs::path dir = root_ / ("out-" + format);
        fs::create_directories(dir);
        const std::string earlier = EarlierPicture(format);
        WriteFile(dir / name, earlier);
        ExpectCleanFailure(Run(Args(dir, format), {.fileSizeLimit = 16384}), dir, {{name, earlier}}, name);
    }
}

// A full disk: a small tmpfs of our own, mounted in a private mount namespace
// (a user namespace too when we are not root), so nothing outside sees it.
class SmallDisk : public OutputFaults {
protected:
    // Runs the CLI with dir on a tmpfs of the given size that starts with the
    // given files; afterwards the tmpfs contents are copied to dir. Returns
    // the CLI's exit code, or skips when no tmpfs can be mounted here.
    int RunOnSmallDisk(const std::vector<std::string>& args, const fs::path& dir, size_t bytes, const Files& start) {
        fs::create_directories(dir);
        const fs::path status = root_ / "disk-status";
        fs::remove(status);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (uid != 0) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(90);
                WriteFile("/proc/self/setgroups", "deny");
                WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            } else if (::unshare(CLONE_NEWNS) != 0) {
                ::_exit(90);
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(91);
            const fs::path disk = root_ / "disk";
            fs::create_directories(disk);
            if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) ::_exit(92);
            for (const auto& [name, content] : start) WriteFile(disk / name, content);
            std::vector<std::string> onDisk = args;
            for (std::string& a : onDisk)
                if (a == dir.string()) a = disk.string();
            const int code = Run(onDisk);
            for (const auto& e : fs::directory_iterator(disk)) fs::copy_file(e.path(), dir / e.path().filename());
            WriteFile(status, std::to_string(code));
            ::_exit(0);
        }
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        log_ = ReadFile(root_ / "cli.log");
        if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || !fs::exists(status)) {
            skipped_ = true;
            return -1;
        }
        return std::stoi(ReadFile(status));
    }

    bool skipped_ = false;
};

TEST_F(SmallDisk, FullDuringThePicture) {
    const std::string earlier = EarlierPicture("png");
    const fs::path dir = root_ / "out";
    const int code = RunOnSmallDisk(Args(dir), dir, 64 * 1024, {{"invisible.png", earlier}});
    if (skipped_) GTEST_SKIP() << "no private tmpfs can be mounted here";
    ExpectCleanFailure(code, dir, {{"invisible.png", earlier}}, "invisible.png");
}

TEST_F(SmallDisk, FullDuringThePage) {
    // The same run on a roomy disk tells how much room the picture takes; the
    // small disk then holds the picture exactly, and the page no longer fits.
    const fs::path normal = root_ / "normal";
    fs::create_directories(normal);
    ASSERT_EQ(Run(Args(normal)), 0) << log_;
    const std::string picture = ReadFile(normal / "invisible.png");
    EXPECT_TRUE(Opened(std::chrono::seconds(10)));
    fs::remove(root_ / "opened");
    const size_t pages = (picture.size() + 4095) / 4096;

    const fs::path dir = root_ / "out";
    const int code = RunOnSmallDisk(Args(dir), dir, pages * 4096, {});
    if (skipped_) GTEST_SKIP() << "no private tmpfs can be mounted here";
    // The picture was complete before the page failed, so it may stay; what
    // must not exist is a page or any half-written leftover.
    const Files after = Contents(dir);
    EXPECT_FALSE(after.count("demo.html")) << "a page was written";
    if (after.count("invisible.png")) {
        EXPECT_TRUE(after.at("invisible.png") == picture) << "truncated picture";
    }
    ExpectCleanFailure(code, dir, after.count("invisible.png") ? Files{{"invisible.png", picture}} : Files{},
                       "demo.html");
}

// The size fields come from the visible picture, and the generator then
// needs its pixels: one decode serves both. A PNG whose tRNS chunk has the
// wrong length makes libpng warn once per decode.
TEST_F(OutputFaults, VisiblePictureIsDecodedOnce) {
    std::string png = ReadFile(root_ / "visible.png");
    const std::string chunk = std::string("\0\0\0\x01tRNS", 8) + '\x07';
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 5);
    std::string crcBytes;
    for (int shift = 24; shift >= 0; shift -= 8) crcBytes += static_cast<char>((crc >> shift) & 0xFF);
    png.insert(8 + 25, chunk + crcBytes);  // right after IHDR
    WriteFile(root_ / "visible.png", png);
    const fs::path dir = root_ / "out";
    fs::create_directories(dir);
    std::vector<std::string> args = Args(dir);
    args.pop_back();  // not --open
    ASSERT_EQ(Run(args), 0) << log_;
    size_t warnings = 0;
    for (size_t at = log_.find("PNG warning"); at != std::string::npos; at = log_.find("PNG warning", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << log_;
}

}  // namespace
}  // namespace velorin
