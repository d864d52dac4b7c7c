/*
 * Exercises the runtime's string stack, on which text is pushed and then popped as a temporary or
 * into a fixed buffer. A popped temporary leaves the stack but stays counted as live until it is
 * freed, so depth and live count are checked separately. The tests share this one stack, so each
 * leaves it empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vdl/runtime.h"

namespace {

TEST(StringStack, PopTempIsLastInFirstOutAndLivesUntilFreed) {
    Vdl$PushCString("first");
    // The length decides, not the terminator: only the first six characters, "second", are pushed.
    Vdl$PushString("second-and-more", 6);
    ASSERT_EQ(Vdl$StackDepth(), 2u);
    const char* a = nullptr;
    uint32_t la = 0;
    Vdl$PopTemp(&a, &la);
    const char* b = nullptr;
    uint32_t lb = 0;
    Vdl$PopTemp(&b, &lb);
    EXPECT_EQ(std::string(a, la), "second");
    EXPECT_EQ(std::string(b, lb), "first");
    EXPECT_EQ(Vdl$LiveTemporaries(), 2u);
    Vdl$freestr(a);
    Vdl$freestr(a);  // a second free is ignored
    EXPECT_EQ(Vdl$LiveTemporaries(), 1u);
    EXPECT_EQ(std::string(b, lb), "first");  // still valid
    Vdl$freestr(b);
    EXPECT_EQ(Vdl$LiveTemporaries(), 0u);
    EXPECT_EQ(Vdl$StackDepth(), 0u);
}

TEST(StringStack, PushedTextIsCopied) {
    char source[] = "abc";
    Vdl$PushString(source, 3);
    // Changing the caller's buffer after the push must not reach the pushed text.
    source[0] = 'X';
    Vdl$StackHeap();
    char out[8];
    Vdl$PopCString(out, sizeof out);
    EXPECT_STREQ(out, "abc");
}

TEST(StringStack, NullAndEmptyStack) {
    Vdl$PushNull();
    // Both outputs start with values a pop must overwrite, so an untouched one would show.
    const char* a = reinterpret_cast<const char*>(1);
    uint32_t n = 9;
    Vdl$PopTemp(&a, &n);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(n, 0u);
    Vdl$PopTemp(&a, &n);  // empty stack
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(Vdl$LiveTemporaries(), 0u);
}

TEST(StringStack, FixedBuffersArePaddedOrCut) {
    struct Case {
        const char* pushed;
        uint32_t size;
        bool padded;  // PopString, else PopCString
        std::string expected;
    };
    // A padded buffer gets no terminator, so "abcdefg" fills all 4 bytes with "abcd"; the other
    // form keeps one byte for it and stores "abc" and NUL.
    const Case cases[] = {
        {"ab", 5, true, "ab   "},
        {"abcdefg", 4, true, "abcd"},
        {"abcdefg", 4, false, std::string("abc\0", 4)},
        {"ab", 5, false, std::string("ab\0", 3)},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        Vdl$PushCString(c.pushed);
        if (c.padded) {
            Vdl$PopString(buffer, c.size);
        } else {
            Vdl$PopCString(buffer, c.size);
        }
        EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected) << c.pushed;
        // The first byte after the given size must still hold the filler.
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer for " << c.pushed;
    }
    EXPECT_EQ(Vdl$StackDepth(), 0u);
}

}  // namespace
