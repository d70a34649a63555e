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
    // The visible picture already decoded at its own size (the command line
    // reads it for the size fields): the run uses it instead of decoding the
    // file again.
    std::unique_ptr<TFastDIB> VisiblePicture;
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

// The request's size as a front end without size fields takes it (the
// command line, the web module): a given width or height is clamped to its
// field's range; one not given comes from the visible picture as choosing it
// sets the fields (SizeFieldsFor), else 640 x 480. The visible picture read
// for that travels in the request, so the run does not decode it again; one
// that cannot be read is left for the run to report.
void SetSizeFromVisiblePicture(TGenerateRequest& request, std::optional<int> width, std::optional<int> height);

// A picture as a 24-bit PNG file (the command line's decode and reveal), at a
// fast compression level; results keep theirs.
void SavePNG(const std::string& path, const TFastDIB& picture);

// The request is the run's own: its visible picture, when there is one, is
// used up.
TGenerateResult Generate(TGenerateRequest request, const TGeneratorHooks& hooks);

}  // namespace velorin
