// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/Cli.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "core/Composer.h"
#include "core/Generator.h"
#include "core/MirageView.h"
#include "core/PictureImport.h"
#include "core/Reveal.h"
#include "imaging/Exception.h"

#ifndef VELORIN_VERSION
// Used only when the build does not define a version; --version prints it.
#define VELORIN_VERSION "1.0"
#endif

namespace velorin {

namespace {

// The prefix of usage messages and of the --version line.
constexpr const char* kProgram = "velorin-cli";

// Written to out with status 0 for each help form RunCli accepts.
constexpr const char* kHelp =
    "Usage: velorin-cli generate --visible FILE --invisible FILE [options]\n"
    "  or:  velorin-cli decode PICTURE OUT.png\n"
    "  or:  velorin-cli reveal PICTURE OUT.png [--mode MODE] [--highlight RRGGBB]\n"
    "  or:  velorin-cli --help | --version\n"
    "\n"
    "generate hides the invisible picture inside the visible one and writes\n"
    "invisible.png (or invisible.jpg), demo.html and reveal.html into the output\n"
    "folder, and prints their paths. reveal.html shows the hidden picture in\n"
    "today's browsers on CTRL+A or with its toggle.\n"
    "\n"
    "decode writes PICTURE as the generator reads it, as a PNG file.\n"
    "\n"
    "reveal writes a view of a result picture as a PNG file.\n"
    "\n"
    "Options of generate:\n"
    "  --visible FILE      the picture that shows\n"
    "  --invisible FILE    the picture that is hidden\n"
    "  --width N           output width, 180..1000 (odd values become even);\n"
    "                      default: the visible picture's width, else 640\n"
    "  --height N          output height, 20..800; default: the visible\n"
    "                      picture's height, else 480\n"
    "  --keep-proportions  a width or height not given follows the visible\n"
    "                      picture's proportions within the ranges (a 2000 x 1072\n"
    "                      picture gives 1000 x 536)\n"
    "  --quality N         quality of the invisible picture, 2 (low) .. 25 (high),\n"
    "                      default 12\n"
    "  --format png|jpeg|mirage\n"
    "                      output format, default png; mirage writes mirage.png,\n"
    "                      transparent: the visible picture on white, the hidden\n"
    "                      one on black, and mirage.html instead of the pages\n"
    "  --greyscale         hide the invisible picture in grey\n"
    "  --no-colored        do not tint the hidden picture with the visible one's colours\n"
    "  --out-dir DIR       output folder, made when missing; default the current\n"
    "                      folder\n"
    "  --open              open reveal.html (mirage.html for a mirage) with the\n"
    "                      desktop's default handler\n"
    "  --open-reveal       the same as --open\n"
    "  --open-demo         open demo.html (mirage.html), whose CTRL+A shows the\n"
    "                      hidden picture only in old browsers\n"
    "\n"
    "Options of reveal:\n"
    "  --mode hidden       the hidden picture alone (default)\n"
    "  --mode selected     as a browser that dithers its selection shows it\n"
    "  --mode white        a mirage picture (with transparency) on white\n"
    "  --mode black        a mirage picture on black: its hidden picture\n"
    "  --highlight RRGGBB  selection colour for --mode selected, default 000080\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// It does not derive from std::exception, so neither Step nor RunCli's generic handler catches it;
// only RunCli's own handler turns it into exit status 2.
struct TUsageError {
    std::string Message;
};

// Marked noreturn, so callers such as ParseInt and RunCli need no value or return after it.
[[noreturn]] void Usage(const std::string& message) { throw TUsageError{message}; }

// Options of a command: names that take a value and names that do not.
struct TParsed {
    // Arguments that do not start with "--" plus at least one more character, kept in order.
    std::vector<std::string> Positional;
    // When an option repeats, its last value wins.
    std::map<std::string, std::string> Values;
    std::map<std::string, bool> Flags;
};

// Parsing starts at first, which skips the command. A value comes after '=' or from the next
// argument, even one that starts with "--". For example, {"generate", "--width=800",
// "--greyscale"} gives Values {--width: 800} and Flags {--greyscale}.
TParsed ParseArgs(const std::vector<std::string>& args, size_t first, const std::vector<std::string>& valued,
                  const std::vector<std::string>& flags) {
    TParsed parsed;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "--" or a single-dash word such as "-x" is taken as a positional argument.
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a, value;
            bool inlineValue = false;
            if (const size_t eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inlineValue = true;
            }
            if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
                if (!inlineValue) {
                    if (i + 1 >= args.size()) Usage("option " + name + " needs a value");
                    value = args[++i];
                }
                parsed.Values[name] = value;
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inlineValue) {
                parsed.Flags[name] = true;
            } else {
                Usage("unknown option " + a);
            }
        } else {
            parsed.Positional.push_back(a);
        }
    }
    return parsed;
}

// from_chars must consume the whole text, so "12px", " 12", "+12" and values beyond the range of
// int are refused, while "-5" passes here.
int ParseInt(const std::string& name, const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        Usage("option " + name + " needs a whole number, not '" + text + "'");
    return value;
}

// Returns a copy, so the result does not depend on p staying alive.
std::optional<std::string> Value(const TParsed& p, const std::string& name) {
    const auto it = p.Values.find(name);
    if (it == p.Values.end()) return std::nullopt;
    return it->second;
}

bool Flag(const TParsed& p, const std::string& name) { return p.Flags.count(name) != 0; }

bool IsFile(const std::string& path) { return PictureFileExists(path); }

void WritePng(const std::string& path, const TFastDIB& dib) { SavePNG(path, dib); }

// Messages raised while pictures decode go to stderr.
TImportHooks MessagesTo(std::ostream& err) {
    TImportHooks hooks;
    hooks.PngWarning = [&err](const std::string& text) { err << "PNG warning: " << text << '\n'; };
    hooks.ShowError = [&err](const std::string& text) { err << text << '\n'; };
    return hooks;
}

int Generate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const TParsed p =
        ParseArgs(args, 1, {"--visible", "--invisible", "--width", "--height", "--quality", "--format", "--out-dir"},
                  {"--greyscale", "--no-colored", "--open", "--open-reveal", "--open-demo", "--keep-proportions"});
    // generate takes only options, so a bare word is refused before any file is touched.
    if (!p.Positional.empty()) Usage("unexpected argument '" + p.Positional.front() + "'");
    TGenerateRequest request;
    const auto visible = Value(p, "--visible");
    const auto invisible = Value(p, "--invisible");
    if (!visible) Usage("generate needs --visible FILE");
    if (!invisible) Usage("generate needs --invisible FILE");
    request.VisibleFile = *visible;
    request.InvisibleFile = *invisible;
    request.LoadHooks = MessagesTo(err);

    const auto width = Value(p, "--width");
    const auto height = Value(p, "--height");
    const auto quality = Value(p, "--quality");
    const auto format = Value(p, "--format");
    // A given --quality is clamped into kQualityMin..kQualityMax below rather than refused, so a
    // number that is too high yields the highest position.
    int position = kQualityDefault;
    std::optional<int> givenWidth, givenHeight;
    if (width) givenWidth = ParseInt("--width", *width);
    if (height) givenHeight = ParseInt("--height", *height);
    if (quality) position = ParseInt("--quality", *quality);
    // "jpg" is accepted as another spelling of jpeg.
    if (format) {
        if (*format == "png")
            request.Format = TOutputFormat::PNG;
        else if (*format == "jpeg" || *format == "jpg")
            request.Format = TOutputFormat::JPEG;
        else if (*format == "mirage")
            request.Format = TOutputFormat::Mirage;
        else
            Usage("--format is png, jpeg or mirage, not '" + *format + "'");
    }

    // Width and height stay unset when not given, which leaves them for this call to fill from the
    // visible picture. It runs after all parsing, so usage errors come first.
    SetSizeFromVisiblePicture(request, givenWidth, givenHeight, Flag(p, "--keep-proportions"));
    request.QualityPosition = std::clamp(position, kQualityMin, kQualityMax);
    request.Greyscale = Flag(p, "--greyscale");
    request.Colored = !Flag(p, "--no-colored");
    request.OutputFolder = Value(p, "--out-dir").value_or(".");

    TGeneratorHooks hooks;
    // The cause line is printed only when there is one.
    hooks.ShowError = [&err](const std::string& message, const std::string& cause) {
        err << message << '\n';
        if (!cause.empty()) err << cause << '\n';
    };
    // A folder that is not there yet is made, with its parents; only for a
    // run that can start, so that a refused run leaves nothing behind.
    if (IsFile(request.VisibleFile) && IsFile(request.InvisibleFile)) {
        std::error_code failed;
        // Given an error_code, create_directories reports failure instead of throwing, and a
        // folder that already exists is not an error.
        std::filesystem::create_directories(request.OutputFolder, failed);
        if (failed) {
            hooks.ShowError("Unknown error !",
                            "Cannot create folder " + request.OutputFolder + ": " + failed.message());
            return 1;
        }
    }
    // request is moved and is not read after this call.
    const TGenerateResult result = velorin::Generate(std::move(request), hooks);
    if (!result.Success) return 1;
    // Only paths that were written are printed, one per line; an empty one, such as a mirage's
    // missing demo page, is left out.
    for (const std::string& written : {result.OutputFile, result.DemoPage, result.RevealPage})
        if (!written.empty()) out << written << '\n';
    // The pages are opened here, not through the generator's hook, which
    // opens what suits the window. A mirage has one page for every option.
    std::vector<std::string> pages;
    if (Flag(p, "--open") || Flag(p, "--open-reveal")) pages.push_back(result.RevealPage);
    // A mirage has no demo page, so --open-demo opens its one page.
    if (Flag(p, "--open-demo")) pages.push_back(result.DemoPage.empty() ? result.RevealPage : result.DemoPage);
    // With at most two entries, removing adjacent duplicates is enough: --open together with
    // --open-demo on a mirage opens its page once.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (const std::string& page : pages) OpenWithDesktop(page);
    return 0;
}

// Runs one step; a failure is reported as the program's message and then the
// cause (what could not be done).
template <class Fn>
bool Step(std::ostream& err, const std::string& cause, Fn&& fn) {
    // Only std::exception is caught, so a usage error thrown inside fn would pass through to
    // RunCli.
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        err << e.what() << '\n' << cause << '\n';
        return false;
    }
}

// decode takes no options, so any "--" argument is a usage error, and it needs exactly two
// positional arguments.
int Decode(const std::vector<std::string>& args, std::ostream& err) {
    const TParsed p = ParseArgs(args, 1, {}, {});
    if (p.Positional.size() != 2) Usage("decode needs PICTURE OUT.png");
    TFastDIB picture;
    const std::string& in = p.Positional[0];
    // Each step ends the command on failure, so nothing is written for a picture that did not
    // decode.
    if (!Step(err, "cannot decode " + in, [&] { LoadPictureToDIBChecked(in, picture, MessagesTo(err)); })) return 1;
    if (!Step(err, "cannot write " + p.Positional[1], [&] { WritePng(p.Positional[1], picture); })) return 1;
    return 0;
}

int Reveal(const std::vector<std::string>& args, std::ostream& err) {
    const TParsed p = ParseArgs(args, 1, {"--mode", "--highlight"}, {});
    if (p.Positional.size() != 2) Usage("reveal needs PICTURE OUT.png");
    // white and black leave mode at Hidden and set overWhite instead, which selects the
    // transparent load below; --highlight then has no effect.
    TRevealMode mode = TRevealMode::Hidden;
    std::optional<bool> overWhite;
    if (const auto m = Value(p, "--mode")) {
        if (*m == "hidden")
            mode = TRevealMode::Hidden;
        else if (*m == "selected")
            mode = TRevealMode::Selected;
        else if (*m == "white" || *m == "black")
            overWhite = *m == "white";
        else
            Usage("--mode is selected, hidden, white or black, not '" + *m + "'");
    }
    TColorRef highlight = kDefaultHighlight;
    if (const auto h = Value(p, "--highlight")) {
        std::string hex = *h;
        // One leading '#' is allowed, then exactly six hex digits: "#ff8000" gives red 0xff, green
        // 0x80 and blue 0x00.
        if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
        unsigned value = 0;
        const char* end = hex.data() + hex.size();
        const auto [ptr, ec] = std::from_chars(hex.data(), end, value, 16);
        if (hex.size() != 6 || ec != std::errc() || ptr != end)
            Usage("--highlight is a colour RRGGBB, not '" + *h + "'");
        highlight =
            RGB(static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
    }
    TFastDIB picture, view;
    TLoadedPicture loaded;
    const std::string& in = p.Positional[0];
    if (overWhite) {
        // A mirage view needs the transparency, so the picture is loaded with
        // LoadTransparentPicture rather than LoadPicture.
        if (!Step(err, "cannot show " + in + " on " + (*overWhite ? "white" : "black"), [&] {
                LoadTransparentPicture(in, picture);
                MirageView(picture, *overWhite, view);
            }))
            return 1;
    } else {
        if (!Step(err, "cannot decode " + in, [&] { LoadPicture(in, loaded, MessagesTo(err)); })) return 1;
    }
    // For a view that is not a mirage, RevealView runs inside this step, so its failure is
    // reported as "cannot write".
    if (!Step(err, "cannot write " + p.Positional[1], [&] {
            // A JPEG result's hidden picture survives as brightness only.
            if (!overWhite) RevealView(loaded.Pixels, mode, highlight, view, HiddenColoursOf(loaded));
            WritePng(p.Positional[1], view);
        }))
        return 1;
    return 0;
}

}  // namespace

void OpenWithDesktop(const std::string& path) {
    // Double fork: the opener is adopted by init, so we neither wait for the
    // browser nor leave a zombie behind.
    const pid_t child = ::fork();
    // A failed fork means nothing is opened and nothing is reported.
    if (child < 0) return;
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // execvp takes non-const strings, hence the casts. If exec fails the grandchild exits
            // with 127, a status no one reads.
            char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr};
            ::execvp("xdg-open", argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    // Only the short-lived middle child is waited for, and the wait is retried when a signal
    // interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        // Errors are reported in one place: usage errors give status 2 with a pointer to --help,
        // and other exceptions give status 1.
        if (args.empty()) Usage("no command given");
        const std::string& command = args[0];
        // "help" as a command word is recognised only in first place; --help and -h are also found
        // later in the line.
        if (command == "--help" || command == "-h" || command == "help") {
            out << kHelp;
            return 0;
        }
        if (command == "--version") {
            out << kProgram << ' ' << VELORIN_VERSION << '\n';
            return 0;
        }
        // Help anywhere wins before any parsing, so "generate --width --help" prints help instead
        // of an error.
        for (const std::string& a : args)
            if (a == "--help" || a == "-h") {
                out << kHelp;
                return 0;
            }
        // The font check runs only for real commands, so help, version and unknown commands never
        // need the font.
        if (command == "generate" || command == "decode" || command == "reveal") {
            // Without its font no result would be right: say so before any work.
            try {
                CheckCaptionFont();
            } catch (const std::exception& e) {
                err << e.what() << '\n';
                return 1;
            }
        }
        if (command == "generate") return Generate(args, out, err);
        if (command == "decode") return Decode(args, err);
        if (command == "reveal") return Reveal(args, err);
        // Usage always throws, so control never falls off the end of the try.
        Usage("unknown command '" + command + "'");
    } catch (const TUsageError& e) {
        err << kProgram << ": " << e.Message << '\n' << "Try '" << kProgram << " --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        err << "Unknown error !\n" << e.what() << '\n';
        return 1;
    }
}

}  // namespace velorin
