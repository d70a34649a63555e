// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The generator: everything the "Generate" button does, without any toolkit.
// Both the window and the command line call Generate().
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/PictureImport.h"
#include "imaging/FastDIB.h"

namespace velorin {

// JPEG and PNG weave the pictures; Mirage writes one transparent picture that
// shows the visible picture over white and the hidden one over black.
enum class TOutputFormat { JPEG, PNG, Mirage };

// Field ranges of the size controls.
constexpr int kWidthMin = 180, kWidthMax = 1000;
constexpr int kHeightMin = 20, kHeightMax = 800;
constexpr int kQualityMin = 2, kQualityMax = 25, kQualityDefault = 12;

// The project's own web address (caption band, window) and the link made of it
// (demo page, window).
extern const char* const kWebAddress;
extern const char* const kWebLink;

struct TGenerateRequest {
    std::string VisibleFile;
    std::string InvisibleFile;
    int Width = 640;   // value of the width field (already clamped by it)
    int Height = 480;  // value of the height field
    int QualityPosition = kQualityDefault;
    bool Greyscale = false;
    bool Colored = true;
    TOutputFormat Format = TOutputFormat::PNG;
    std::string OutputFolder;  // where the picture and demo.html go
    // Pictures already decoded (24 bits, any size), used instead of decoding
    // the files: the command line reads the visible one for the size fields,
    // the web engine keeps both while the settings change. The run only reads
    // them (one at the output size is used as it is), so any number of runs
    // may share them; a side given this way needs no file.
    std::shared_ptr<const TFastDIB> VisiblePicture;
    std::shared_ptr<const TFastDIB> InvisiblePicture;
    // A result to show at once rather than to keep: a PNG picture is stored
    // without compression (the same pixels and gamma, written many times
    // faster); the pages are the same.
    bool UncompressedPNG = false;
    TImportHooks LoadHooks;  // what the front end does with messages raised while both pictures load
};

// What the front end provides.
struct TGeneratorHooks {
    std::function<void(const std::string& message, const std::string& cause)> ShowError;
    std::function<void(bool busy)> SetBusyCursor;  // true: hourglass, false: default
    // Opens the page the run wrote that shows the hidden picture: reveal.html,
    // or mirage.html for a mirage.
    std::function<void(const std::string& path)> OpenDocument;
};

struct TGenerateResult {
    bool Success = false;
    int Width = 0;  // even width and height used (shown in the fields)
    int Height = 0;
    std::string OutputFile;  // sOutputFile
    std::string DemoPage;    // none for a mirage
    std::string RevealPage;  // reveal.html, or mirage.html for a mirage
};

// A size field's reading as "Generate" makes it even: clamped to its range,
// an odd value set to value + 1 (clamped again).
int EvenFieldValue(int value, int minimum, int maximum);

// Appends this platform's folder separator unless empty or already there.
std::string AddTrailingBackslash(const std::string& path);

// True when path names a file (anything but a folder); otherwise false, with
// why not in why.
bool PictureFileExists(const std::string& path, std::string& why);
bool PictureFileExists(const std::string& path);

// The size fields' values once a visible picture of this size is chosen: its
// size within the fields' ranges; none (the fields keep theirs) when it is 20
// pixels or less in either direction.
struct TSizeFields {
    int Width, Height;
};
std::optional<TSizeFields> SizeFieldsFor(int width, int height);

// The size fields for a visible picture of this size with its proportions
// kept: the picture's own size when it fits the ranges, else the largest size
// of its proportions within them (2000 x 1072 gives 1000 x 536), each side
// rounded to the nearest whole pixel. A picture whose proportions fit no size
// of the ranges is held at the minimum on its short side and grows up to the
// maximum on its long side (beyond 1000 x 20 or 180 x 800 it is stretched),
// and a smaller one grows to the minimum (100 x 50 gives 180 x 90). A given
// width or height is clamped to its range and the other side follows it in
// proportion, within its range. None, as for SizeFieldsFor, when the picture
// is 20 pixels or less in either direction.
std::optional<TSizeFields> ProportionalSizeFieldsFor(int width, int height, std::optional<int> givenWidth = {},
                                                     std::optional<int> givenHeight = {});

// The request's size as a front end without size fields takes it (the
// command line, the web module): a given width or height is clamped to its
// field's range; one not given comes from the visible picture as choosing it
// sets the fields (SizeFieldsFor), else 640 x 480. The visible picture read
// for that travels in the request, so the run does not decode it again; one
// that cannot be read is left for the run to report. With keepProportions
// the size follows ProportionalSizeFieldsFor instead.
void SetSizeFromVisiblePicture(TGenerateRequest& request, std::optional<int> width, std::optional<int> height,
                               bool keepProportions = false);

// The size fields as SetSizeFromVisiblePicture sets them, for a visible
// picture of this size already at hand (width or height 0: none).
TSizeFields SizeFromVisiblePicture(int pictureWidth, int pictureHeight, std::optional<int> width,
                                   std::optional<int> height, bool keepProportions);

// A decoded 24-bit picture at the output size as a run brings it there: the
// picture itself when it has that size, else a resampled copy. A front end
// that keeps pictures across runs may keep these too.
std::shared_ptr<const TFastDIB> PictureAtSize(const std::shared_ptr<const TFastDIB>& picture, int width, int height);

// A picture as a 24-bit PNG file (the command line's decode and reveal), at a
// fast compression level; results keep theirs.
void SavePNG(const std::string& path, const TFastDIB& picture);

TGenerateResult Generate(TGenerateRequest request, const TGeneratorHooks& hooks);

}  // namespace velorin
