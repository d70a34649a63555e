// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/WriterSession.h"

#include <cstring>

#include "imaging/FormatStr.h"
#include "writers/ImageWriters.h"
#include "writers/OutputFile.h"

namespace velorin {

TWriterState::TWriterState() = default;
// Closes any write still open when the state is destroyed.
TWriterState::~TWriterState() { CloseLeftOver(); }

void TWriterState::CloseLeftOver() {
    // The codec goes first because the session keeps a reference to the output file.
    Codec.reset();
    OutputStream.reset();
}

void TCodecSession::NoteLibraryError(const char* text) noexcept {
    // A recorded write error wins: later library text cannot replace it, so ThrowFailure reports
    // the file error.
    if (kind_ == TKind::File) return;
    kind_ = TKind::Library;
    // Skips the copy when the text is already this buffer; a null text is stored as empty, cut to
    // 255 characters.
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

void TCodecSession::ThrowFailure() const {
    if (kind_ == TKind::File) throw EInOutError(file_.WriteErrorText(error_));
    if (format_ == TFormat::JPEG) throw EJPEGWriteError(text_);
    throw EPNGWriteError(text_);
}

TFinishingWrite TakeForEnd(TWriterState& state) {
    // Moving both out leaves the state idle even when the next line throws; w then releases the
    // codec before the file.
    TFinishingWrite w{std::move(state.OutputStream), std::move(state.Codec)};
    if (w.Codec && w.Codec->Failed()) w.Codec->ThrowFailure();
    return w;
}

TCodecSession& SessionForRows(TWriterState& state, TCodecSession::TFormat format, const char* operation) {
    if (!state.Codec)
        throw Exception(Format("%s without an open %s write",
                               {operation, format == TCodecSession::TFormat::JPEG ? "JPEG" : "PNG"}));
    if (state.Codec->Failed()) state.Codec->ThrowFailure();
    return *state.Codec;
}

}  // namespace velorin
