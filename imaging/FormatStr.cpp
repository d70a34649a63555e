// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FormatStr.h"

#include <vector>

#include "imaging/Exception.h"

namespace velorin {

namespace {

// Upper-case hex with no leading zeros: 255 gives "FF". The do-while makes 0 give "0".
std::string Hex(uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    return out;
}

// The conversion letter and the argument's variant type must agree; any other pairing, or an
// unknown letter, throws.
std::string Render(char conv, const FormatArg& arg) {
    const auto& v = arg.Value();
    switch (conv) {
    case 's':
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        break;
    case 'd':
        if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
        if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
        break;
    case 'u':
        // A negative signed value is shown as its 32-bit unsigned form, so -1 prints as
        // 4294967295.
        if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(static_cast<uint32_t>(*i));
        if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
        break;
    case 'x':
        if (const auto* i = std::get_if<int64_t>(&v))
            return Hex(*i < 0 ? static_cast<uint32_t>(*i) : static_cast<uint64_t>(*i));
        if (const auto* u = std::get_if<uint64_t>(&v)) return Hex(*u);
        break;
    default: break;
    }
    throw Exception("Format '" + std::string(1, conv) + "' invalid or incompatible with argument");
}

}  // namespace

// "%%" gives a literal percent sign. "%N:c" takes argument N, and the conversions after it go on
// from N+1. For example, "%1:s-%s" with "a", "b", "c" gives "b-c".
std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    const std::vector<FormatArg> list(args);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= format.size()) throw Exception("Format ended after '%'");
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        // Optional "N:" argument index.
        size_t j = i;
        size_t index = 0;
        bool digits = false;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
            index = index * 10 + static_cast<size_t>(format[j] - '0');
            digits = true;
            ++j;
        }
        // Digits without a following colon are not consumed, so "%5d" hands '5' to Render, which
        // throws.
        if (digits && j < format.size() && format[j] == ':') {
            next = index;
            i = j + 1;
        }
        if (i >= format.size()) throw Exception("Format ended inside a conversion");
        // Running past the last argument throws instead of printing nothing.
        if (next >= list.size()) throw Exception("Format argument missing");
        out += Render(format[i], list[next]);
        ++next;
    }
    return out;
}

}  // namespace velorin
