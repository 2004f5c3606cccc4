#include "KeyStore/SnapshotManager/SnapshotSchedulesValidator.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotSchedulesValidatorTestLocal {

namespace {

struct Case
{
    std::string input;
    // Empty when the input passes.
    std::string error;
};

// The message a check throws for the input, or "" when it passes.
template <typename Check>
std::string Refusal(Check check)
{
    try
    {
        check();
        return {};
    }
    catch (const InvalidArgumentException& error)
    {
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr ? wrapper->GetWhat() : error.what();
    }
}

TEST(SnapshotSchedulesValidatorTest, LabelsOfOneToFortyAsciiLettersDigitsAndFiveMarksPass)
{
    const std::string empty = "Invalid schedule label: empty label";
    const std::string tooLong = "Invalid schedule label: label too long";
    const std::string invalid = "Invalid schedule label: invalid character contained in label";
    const std::vector<Case> cases = {
        {"", empty},
        {std::string(40, 'a'), ""},
        {std::string(41, 'a'), tooLong},
        // Length is checked before the characters.
        {std::string(41, '.'), tooLong},
        {"Daily (2024)", ""},
        {"my_schedule-1", ""},
        {"x", ""},
        {"daily.backup", invalid},
        {"a/b", invalid},
        {"a:b", invalid},
        {"a\tb", invalid},
        {std::string("a\0b", 3), invalid},
        // UTF-8 letters and any other byte of 0x80 and above.
        {"caf\xC3\xA9", invalid},
        {"\x80", invalid},
        {"\xFF", invalid},
        // Bytes are counted, not characters: 21 two-byte letters are too long.
        {[] {
             std::string text;
             for (int i = 0; i < 21; ++i)
             {
                 text += "\xC3\xA9";
             }
             return text;
         }(),
         tooLong},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Refusal([&] { SnapshotSchedulesValidator::ValidateLabel(c.input); }), c.error)
            << '"' << c.input << '"';
    }
}

TEST(SnapshotSchedulesValidatorTest, IntervalsMustBeDefinedAndRetentionNonZero)
{
    const std::string undefined = "Invalid 'interval' has undefined type";
    const std::vector<Case> cases = {
        {"7d", ""},        {"90m", ""},     {"1y", ""},         {"7x", undefined},
        {"0d", undefined}, {"", undefined}, {"-1d", undefined},
    };
    for (const Case& c : cases)
    {
        const SnapshotScheduleInterval interval = SnapshotScheduleInterval::FromString(c.input);
        EXPECT_EQ(Refusal([&] { SnapshotSchedulesValidator::ValidateInterval(interval); }), c.error)
            << c.input;
    }
    // A type without counts, which no text parses to but a caller may build.
    const SnapshotScheduleInterval countless{SnapshotScheduleInterval::Type::Days, 0, 0};
    EXPECT_EQ(Refusal([&] { SnapshotSchedulesValidator::ValidateInterval(countless); }),
              "Invalid 'interval' has no months or minutes set");

    EXPECT_EQ(Refusal([] { SnapshotSchedulesValidator::ValidateRetention(1); }), "");
    EXPECT_EQ(Refusal([] { SnapshotSchedulesValidator::ValidateRetention(4294967295U); }), "");
    EXPECT_EQ(Refusal([] { SnapshotSchedulesValidator::ValidateRetention(0); }),
              "Invalid 'retention' format");
}

} // namespace

} // namespace SnapshotSchedulesValidatorTestLocal
