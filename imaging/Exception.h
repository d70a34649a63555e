// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The one error base of the system: every failure travels as an exception
// derived from velorin::Exception and carries its message text.
#include <exception>
#include <string>

namespace velorin {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // Some messages embed the class name of the error (e.g. "ETiffError TIFFOpen").
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

#define VELORIN_DECLARE_ERROR(Name, Base)                                 \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    }

// Memory or a size limit refused a buffer.
VELORIN_DECLARE_ERROR(EOutOfMemory, Exception);
// The file layer: opening, creating, reading or writing a file.
VELORIN_DECLARE_ERROR(EInOutError, Exception);

}  // namespace velorin
