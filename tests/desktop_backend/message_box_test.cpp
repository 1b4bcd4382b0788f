// The line breaks the desktop boxes add to a long text: no line wider than
// the screen allows, broken at a space where there is one, characters of
// East Asian width counted twice, and nothing of the text lost or changed.
#include <gtest/gtest.h>

#include <string>

#include "platform/desktop/message_box.h"

namespace {

struct WrapCase {
    const char* name;
    std::string text;
    int columns;
    std::string wrapped;
};

class WrapForBox : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapForBox, BreaksLongLinesOnly) {
    EXPECT_EQ(desktop::wrapForBox(GetParam().text, GetParam().columns), GetParam().wrapped);
}

const std::string kJapanese = "\xE3\x83\x87\xE3\x83\x90\xE3\x82\xA4\xE3\x82\xB9";  // four wide characters

INSTANTIATE_TEST_SUITE_P(
    Desktop, WrapForBox,
    testing::Values(WrapCase{"shortLineKept", "Camera 1", 20, "Camera 1"},
                    WrapCase{"exactlyFull", "abcd", 4, "abcd"},
                    WrapCase{"longWordCut", "abcdefghij", 4, "abcd\nefgh\nij"},
                    WrapCase{"brokenAtTheLastSpace", "ab cd ef gh", 6, "ab cd\nef gh"},
                    WrapCase{"ownBreaksKept", "abc\ndefgh", 4, "abc\ndefg\nh"},
                    WrapCase{"wideCountTwice", kJapanese, 4,
                             kJapanese.substr(0, 6) + "\n" + kJapanese.substr(6)},
                    WrapCase{"multiByteNeverSplit", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\n\xC3\xA9"},
                    WrapCase{"invalidBytesKept", "\xFF\xFE\xFD", 2, "\xFF\xFE\n\xFD"},
                    WrapCase{"optionLikeNameIsText", "--gtk-module=/tmp/x.so", 40, "--gtk-module=/tmp/x.so"}),
    [](const testing::TestParamInfo<WrapCase>& param) { return param.param.name; });

TEST(WrapForBoxLongName, EveryLineFitsAndTheTextIsWhole) {
    std::string name;
    for (int k = 0; k < 51; ++k) {
        name += k % 3 == 0 ? "Cam\xC3\xA9ra " : "WWWWWWWWWWWW";  // 255 bytes or so, spaces and long words
    }
    const std::string wrapped = desktop::wrapForBox(name, 30);
    std::string rejoined;
    size_t start = 0;
    while (start <= wrapped.size()) {
        const size_t end = std::min(wrapped.find('\n', start), wrapped.size());
        const std::string line = wrapped.substr(start, end - start);
        size_t columns = 0;
        for (unsigned char c : line) {
            columns += (c & 0xC0) != 0x80 ? 1 : 0;
        }
        EXPECT_LE(columns, 30u) << line;
        start = end + 1;
    }
    for (char c : wrapped) {
        rejoined += c == '\n' ? ' ' : c;
    }
    // A break replaces a space or stands between two characters.
    std::string squeezed;
    for (char c : rejoined) {
        if (c != ' ') squeezed += c;
    }
    std::string expected;
    for (char c : name) {
        if (c != ' ') expected += c;
    }
    EXPECT_EQ(squeezed, expected);
}

}  // namespace
