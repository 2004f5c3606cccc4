#include "Common/Unicode/ToValidUtf8.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ToValidUtf8TestsLocal {
namespace {

TEST(ToValidUtf8Test, EachIllFormedSequenceBecomesOneQuestionMark)
{
    struct Case
    {
        std::string text;
        std::string valid;
    };
    for (const Case& c : {
             Case{"", ""},
             Case{"plain ascii", "plain ascii"},
             Case{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                  "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
             Case{"a\xff"
                  "b",
                  "a?b"},
             // A sequence cut short counts once, however many of its bytes are there.
             Case{"\xe2\x82", "?"},
             Case{"\xe2\x82x", "?x"},
             Case{"\xc3", "?"},
             // Bytes that can start no sequence, and a lone continuation byte, count one each.
             Case{"\xc0\xaf", "??"},
             Case{"\x80", "?"},
             // An encoded surrogate is not UTF-8.
             Case{"\xed\xa0\x80", "???"},
         })
    {
        EXPECT_EQ(ToValidUtf8(c.text), c.valid) << c.text;
    }
}

} // namespace
} // namespace ToValidUtf8TestsLocal
