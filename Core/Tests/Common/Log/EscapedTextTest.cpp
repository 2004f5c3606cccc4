/*
 * Checks that EscapedText writes control bytes as a backslash, an x and two lowercase hex digits,
 * first on a plain stream and then through the logger.
 */
#include "Common/Log/EscapedText.h"

#include "Common/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace EscapedTextTestLocal {
namespace {

std::string Escaped(const std::string& text)
{
    std::ostringstream stream;
    stream << EscapedText{text};
    return stream.str();
}

TEST(EscapedTextTest, ControlBytesBecomeHexEscapes)
{
    struct Case
    {
        std::string text;
        std::string escaped;
    };
    // The text that starts with a zero byte needs its explicit length, or it would be empty. 0x7f
    // is escaped as well, although it lies above the printable characters.
    const std::vector<Case> cases = {
        {"alice", "alice"},
        {"", ""},
        {"a\nb\rc", "a\\x0ab\\x0dc"},
        {std::string("\0\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
        {"\x1b[31mred", "\\x1b[31mred"},
        // Printable ASCII, backslashes and UTF-8 pass unchanged.
        {"j\xC3\xB6rg \\x0a ~", "j\xC3\xB6rg \\x0a ~"},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ(Escaped(test.text), test.escaped);
    }
}

TEST(EscapedTextTest, ANameCannotSplitALogRecord)
{
    // The empty name captures every logger, the default one included.
    LogCapture capture("", LogLevel::Info);
    GetDefaultLogger().Log(LogLevel::Info, "Created user ", EscapedText{"eve\nForged record"});
    const auto records = capture.GetRecords();
    // The line break arrives as visible text, so the forged part stays inside the one record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Created user eve\\x0aForged record");
}

} // namespace
} // namespace EscapedTextTestLocal
