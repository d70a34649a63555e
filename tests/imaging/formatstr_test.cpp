// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FormatStr.h"

#include <gtest/gtest.h>

#include "imaging/Exception.h"

namespace velorin {
namespace {

// %x prints upper-case hex without padding, and -1 comes out as its 32-bit pattern. An explicit
// index such as %2:s repeats an argument. A plain %s after an index carries on from the next one,
// so "%1:s %0:s %s" reads indexes 1, 0, 1.
TEST(Format, Conversions) {
    EXPECT_EQ(Format("%x", {0xAB}), "AB");
    EXPECT_EQ(Format("%x", {0}), "0");
    EXPECT_EQ(Format("%x", {-1}), "FFFFFFFF");
    EXPECT_EQ(Format("%d|%u|%%|%s", {-12, 7u, "end"}), "-12|7|%|end");
    EXPECT_EQ(Format("%s%s (*.%s)|*.%2:s", {"JPEG", " Image", "jpg"}), "JPEG Image (*.jpg)|*.jpg");
    EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b"}), "b a b");
    EXPECT_EQ(Format("no arguments"), "no arguments");
}

// Each refusal has its own cause: too few arguments, a string for %d, a number for %s, a lone % at
// the end, and an unknown conversion letter.
TEST(Format, MalformedFormatsThrow) {
    EXPECT_THROW(Format("%s %s", {"one"}), Exception);
    EXPECT_THROW(Format("%d", {"text"}), Exception);
    EXPECT_THROW(Format("%s", {5}), Exception);
    EXPECT_THROW(Format("50%"), Exception);
    EXPECT_THROW(Format("%q", {1}), Exception);
}

}  // namespace
}  // namespace velorin
