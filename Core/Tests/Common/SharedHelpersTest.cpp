#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileId/FileId.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "LogCapture.h"
#include "ScopedKeyStackVersion.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SharedHelpersTestLocal {

std::string Hex(const ConstTuple& tuple)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    const MemRange bytes = tuple.GetMemRange();
    for (std::size_t i = 0; i < bytes.GetSize(); ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes.GetData()[i]);
        text += text.empty() ? "" : " ";
        text += Digits[byte >> 4];
        text += Digits[byte & 0xF];
    }
    return text;
}

// The additional arguments an ExceptionWrapper records for the given values.
template <typename... Values>
std::vector<std::string> RecordedArguments(const Values&... values)
{
    try
    {
        THROW_EXCEPTION(InvalidArgumentException(), values...);
    }
    catch (const InvalidArgumentException& error)
    {
        return dynamic_cast<const ExceptionWrapperBase&>(error).arguments;
    }
    return {};
}

// The fixed tuple encoding of the key, key-prefix and stored-procedure argument lists: a type
// byte, then the value little-endian in its full width; a file id as its counter, then its node
// id, in the widths of the key stack.
TEST(SharedHelpersTupleTest, MakeTupleBytesArePinned)
{
    const ScopedKeyStackVersion v3(KeyStackVersion::V3);
    const FileId folder(NodeId(5u), 0x0102030405ull);
    const struct
    {
        const char* name;
        Tuple tuple;
        std::string bytes;
    } cases[] = {
        {"metadata key", MakeTuple(std::uint8_t{1}, std::uint8_t{2}, std::uint32_t{0x01020304}),
         "02 01 02 02 03 04 03 02 01"},
        {"metadata key prefix", MakeTuple(std::uint8_t{2}, std::uint8_t{7}), "02 02 02 07"},
        {"refresh arguments", MakeTuple(std::uint32_t{0xFFFFFFFF}, folder),
         "03 FF FF FF FF 05 05 04 03 02 01 00 00 00 05 00 00 00"},
        {"nil id", MakeTuple(std::uint32_t{0}, FileId::Nil()),
         "03 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(c.tuple), c.bytes);
    }
    const Tuple refresh = MakeTuple(std::uint32_t{7}, folder);
    EXPECT_EQ(refresh.Count(), 2u);
    EXPECT_EQ(refresh.Get(1).AsFileId(), folder);

    const ScopedKeyStackVersion v2(KeyStackVersion::V2);
    EXPECT_EQ(Hex(MakeTuple(std::uint32_t{1}, folder)),
              "03 01 00 00 00 05 05 04 03 02 01 00 05 00");
}

// Values recorded as error arguments (and written into log lines) take the text of their own
// stream output, unchanged: no second formatter.
TEST(SharedHelpersTextTest, ValuesAreWrittenByTheirStreamOperators)
{
    using Path = boost::filesystem::path;
    const struct
    {
        const char* name;
        std::vector<std::string> recorded;
        std::vector<std::string> expected;
    } cases[] = {
        {"text", RecordedArguments(std::string("a b")), {"a b"}},
        {"empty text", RecordedArguments(std::string()), {""}},
        {"character", RecordedArguments('x'), {"x"}},
        {"flag byte 1", RecordedArguments(char{1}), {std::string(1, '\x01')}},
        {"flag byte 0", RecordedArguments(char{0}), {std::string(1, '\0')}},
        {"true", RecordedArguments(true), {"1"}},
        {"false", RecordedArguments(false), {"0"}},
        {"nil id", RecordedArguments(FileId::Nil()), {"<nil>"}},
        {"id", RecordedArguments(FileId(NodeId(7u), 1234)), {"7:1234"}},
        {"empty path", RecordedArguments(Path()), {"\"\""}},
        {"plain path", RecordedArguments(Path("/a b/c")), {"\"/a b/c\""}},
        {"quote and ampersand", RecordedArguments(Path("x\"y&z")), {"\"x&\"y&&z\""}},
        {"largest count", RecordedArguments(18446744073709551615ull), {"18446744073709551615"}},
        {"in order, nothing merged",
         RecordedArguments(std::string("name"), 'c', FileId::Nil(), false),
         {"name", "c", "<nil>", "0"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.recorded, c.expected);
    }

    LogCapture capture("SharedHelpersTest", LogLevel::Debug);
    const Logger logger("SharedHelpersTest");
    logger.Log(LogLevel::Debug, "Enter ReadDir dirPath=", Path("/a\"b"), " cursor=", true,
               " maxKeys=", std::uint32_t{100});
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Enter ReadDir dirPath=\"/a&\"b\" cursor=1 maxKeys=100");
}

// An owning pointer releases an armed action by running it once, after the pointer already
// holds its replacement; a disarmed (moved-from) one runs nothing.
TEST(SharedHelpersScopedActionTest, ResettingTheOwnerRunsAnArmedActionOnce)
{
    int runs = 0;
    std::unique_ptr<ScopedAction> owner;
    ScopedAction* heldWhileRunning = nullptr;
    owner = std::make_unique<ScopedAction>([&] {
        ++runs;
        heldWhileRunning = owner.get();
    });
    auto replacement = std::make_unique<ScopedAction>();
    ScopedAction* expected = replacement.get();
    owner = std::move(replacement);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(heldWhileRunning, expected);
    owner.reset();
    EXPECT_EQ(runs, 1);

    auto armed = std::make_unique<ScopedAction>([&] { ++runs; });
    {
        ScopedAction taken(std::move(*armed));
        armed.reset();
        EXPECT_EQ(runs, 1) << "the moved-from action is disarmed";
    }
    EXPECT_EQ(runs, 2);
}

} // namespace SharedHelpersTestLocal
