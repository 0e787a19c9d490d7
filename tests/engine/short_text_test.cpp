// ShortText: the 8-byte owned text a state keeps its version in. The lengths
// in the table sit on both sides of the in-place limit (7 bytes) and at the
// longest text a store's version field holds (31 bytes); the sanitizers of the
// test build catch a block freed twice or leaked on copy, move or assignment.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "engine/ov_types.h"

namespace {

const std::string kTexts[] = {
    "",
    "x",
    "1.2.3.4",                                // 7: the most kept in place
    "1.2.3.45",                               // 8: the least on the heap
    "abcdefghijklmnopqrstuvwxyz01234",       // 31: a full store field
};

void ExpectText(const ShortText& t, const std::string& want) {
    EXPECT_EQ(std::string(t.c_str()), want);
    EXPECT_EQ(t.size(), want.size());
    EXPECT_EQ(t.empty(), want.empty());
    EXPECT_TRUE(t == want.c_str());
    EXPECT_TRUE(t == std::string_view(want));
}

TEST(EngineShortText, HoldsTextsOnBothSidesOfTheInPlaceLimit) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE("length " + std::to_string(text.size()));
        ExpectText(ShortText(text.c_str()), text);
        ExpectText(ShortText(std::string_view(text)), text);
        ExpectText(ShortText(text), text);
        ShortText assigned;
        assigned = text.c_str();
        ExpectText(assigned, text);
        EXPECT_TRUE(assigned == ShortText(text));
        EXPECT_FALSE(assigned == ShortText(text + "!"));
    }
    ExpectText(ShortText(), "");
    ExpectText(ShortText(static_cast<const char*>(nullptr)), "");
}

TEST(EngineShortText, TextEndsAtItsFirstNul) {
    // As in a store field: the bytes after the terminator are not text.
    ExpectText(ShortText(std::string_view("ab\0cd", 5)), "ab");
    ExpectText(ShortText(std::string_view("abcdefghij\0klm", 14)), "abcdefghij");
}

TEST(EngineShortText, CopiesAndMovesOwnTheirText) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE("length " + std::to_string(text.size()));
        ShortText original(text);
        ShortText copy(original);
        original = "changed after the copy, long enough for the heap";
        ExpectText(copy, text);

        ShortText assignedCopy("seed text beyond seven");
        assignedCopy = copy;
        ExpectText(assignedCopy, text);
        ExpectText(copy, text);

        ShortText moved(std::move(copy));
        ExpectText(moved, text);
        ExpectText(copy, "");  // NOLINT(bugprone-use-after-move): a moved-from text is empty

        ShortText assignedMove("x");
        assignedMove = std::move(moved);
        ExpectText(assignedMove, text);
        ExpectText(moved, "");  // NOLINT(bugprone-use-after-move)

        // Texts of every length replace one another in both directions.
        for (const std::string& other : kTexts) {
            ShortText t(text);
            t = other;
            ExpectText(t, other);
        }
    }
}

TEST(EngineShortText, SelfAssignmentKeepsTheText) {
    for (const std::string& text : kTexts) {
        SCOPED_TRACE("length " + std::to_string(text.size()));
        ShortText t(text);
        ShortText& alias = t;
        t = alias;
        ExpectText(t, text);
        t = std::move(alias);
        ExpectText(t, text);
        // Assigning the object's own characters: the old block must outlive the copy.
        t = t.c_str();
        ExpectText(t, text);
    }
}

}  // namespace
