/*
 * Holds the writer settings, one shared writer state and the error recording of a codec session.
 * Library callbacks note a library text or a write error, and ThrowFailure later turns what was
 * noted into an I/O, JPEG or PNG exception. TakeForEnd and SessionForRows are the checks an end or
 * rows operation makes first: they reject an absent or other-format write and rethrow a recorded
 * failure.
 */
#include <cstring>

#include "imaging/FormatStr.h"
#include "writers/ImageWriters.h"
#include "writers/OutputFile.h"
#include "writers/WriterSession.h"

namespace velorin {

int32_t JPEGQuality = 0;
bool JPEGProgressive = false;
int32_t OutputDPI = 0;

TWriterState::TWriterState() = default;
TWriterState::~TWriterState() { CloseLeftOver(*this); }

TWriterState& WriterState() {
    // Created on first call; its destructor closes a write still left open at exit.
    static TWriterState state;
    return state;
}

void CloseLeftOver(TWriterState& state) {
    state.Codec.reset();
    state.OutputStream.reset();
}

void TCodecSession::NoteLibraryError(const char* text) noexcept {
    if (kind_ == TKind::File) return;
    kind_ = TKind::Library;
    if (text != text_) {
        std::strncpy(text_, text ? text : "", sizeof text_ - 1);
        text_[sizeof text_ - 1] = '\0';
    }
}

void TCodecSession::NoteWriteError(int error) noexcept {
    kind_ = TKind::File;
    error_ = error;
}

void TCodecSession::Fail(const char* text) {
    NoteLibraryError(text);
    failed_ = true;
    ThrowFailure();
}

// A file error comes first; otherwise the session's format picks the exception.
void TCodecSession::ThrowFailure() const {
    if (kind_ == TKind::File) throw EInOutError(file_.WriteErrorText(error_));
    if (format_ == TFormat::JPEG) throw EJPEGWriteError(text_);
    throw EPNGWriteError(text_);
}

namespace {

const char* FormatName(TCodecSession::TFormat format) {
    return format == TCodecSession::TFormat::JPEG ? "JPEG" : "PNG";
}

}  // namespace

TFinishingWrite TakeForEnd(TWriterState& state, TCodecSession::TFormat format, const char* operation) {
    // Throws before anything moves, so the open write of the other format stays in place.
    if (state.Codec && state.Codec->Format() != format)
        throw Exception(Format("%s while a %s write is open", {operation, FormatName(state.Codec->Format())}));
    TFinishingWrite w{std::move(state.OutputStream), std::move(state.Codec)};
    if (w.Codec && w.Codec->Failed()) w.Codec->ThrowFailure();
    return w;
}

TCodecSession& SessionForRows(TWriterState& state, TCodecSession::TFormat format, const char* operation) {
    if (!state.Codec || state.Codec->Format() != format)
        throw Exception(Format("%s without an open %s write", {operation, FormatName(format)}));
    if (state.Codec->Failed()) state.Codec->ThrowFailure();
    return *state.Codec;
}

}  // namespace velorin
