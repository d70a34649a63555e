// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Message formatting with the conventions of the system's message texts:
//   %s text, %d signed decimal, %u unsigned decimal,
//   %x upper-case hexadecimal without leading zeros, %% a percent sign,
//   %N:s (and %N:d, ...) take argument N and continue from N + 1.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace velorin {

class FormatArg {
public:
    FormatArg(int v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<uint64_t>(v)) {}
    FormatArg(unsigned long v) : value_(static_cast<uint64_t>(v)) {}
    FormatArg(unsigned long long v) : value_(static_cast<uint64_t>(v)) {}
    FormatArg(const char* v) : value_(std::string(v)) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const std::string& v) : value_(v) {}

    const std::variant<int64_t, uint64_t, std::string>& Value() const { return value_; }

private:
    std::variant<int64_t, uint64_t, std::string> value_;
};

// Throws velorin::Exception on a malformed format or a missing argument.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args = {});

}  // namespace velorin
