#include "Audit/Utils/Json/AuditRecordJson.h"

#include "Audit/Utils/Json/Detail.h"
#include "Audit/Utils/Json/JsonObject.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <string>

namespace AuditRecordJsonTestLocal {

using Type = AuditOperation::Type;

AuditRecord Enriched(Type type, const std::string& entryPath,
                     std::optional<std::string> targetPath = std::nullopt)
{
    AuditRecord record(AuditFsEvent(
        AuditOperation(type, FileId(17, 42), entryPath, std::move(targetPath)), 1709647629250000));
    record.schemaVersion = "1.1";
    record.user = {"0d4c6f7e-1b2a-4c3d-9e8f-a1b2c3d4e5f6", "Ann"};
    record.device = {"build-mac", "MacOS", "14.4"};
    record.event = {"Projects", "6f1c2a9e-0000-4000-8000-000000000001", "17"};
    return record;
}

const std::string GoldenPrefix =
    R"({"device":{"hostName":"build-mac","osName":"MacOS","osVersion":"14.4"},)"
    R"("event":{"filespace":"Projects","filespaceUuid":"6f1c2a9e-0000-4000-8000-000000000001",)"
    R"("nodeId":"17"},)";
const std::string GoldenSuffix =
    R"("schemaVersion":"1.1","timestamp":1709647629250000,)"
    R"("user":{"id":"0d4c6f7e-1b2a-4c3d-9e8f-a1b2c3d4e5f6","name":"Ann"}})"
    "\n";

TEST(AuditRecordJsonTest, GoldenLines)
{
    EXPECT_EQ(AuditRecordToJsonLine(Enriched(Type::FileWritten, "docs/a.txt")),
              GoldenPrefix +
                  R"("operation":{"action":"FileWritten","entryPath":"\/docs\/a.txt",)"
                  R"("fileId":"17:42"},)" +
                  GoldenSuffix);
    EXPECT_EQ(AuditRecordToJsonLine(Enriched(Type::Move, "/a/b", "c")),
              GoldenPrefix +
                  R"("operation":{"action":"Move","entryPath":"\/a\/b","fileId":"17:42",)"
                  R"("targetPath":"\/c"},)" +
                  GoldenSuffix);
}

TEST(AuditRecordJsonTest, AnUnenrichedRecordWritesEveryKeyEmpty)
{
    const AuditRecord record(
        AuditFsEvent(AuditOperation(Type::FileCreate, FileId::Nil(), "/a", std::nullopt), 0));
    const std::string line = AuditRecordToJsonLine(record);
    EXPECT_EQ(line, R"({"device":{"hostName":"","osName":"","osVersion":""},)"
                    R"("event":{"filespace":"","filespaceUuid":"","nodeId":""},)"
                    R"("operation":{"action":"FileCreate","entryPath":"\/a","fileId":"0:0"},)"
                    R"("schemaVersion":"","timestamp":0,"user":{"id":"","name":""}})"
                    "\n");
    // The nil id is written as node and counter, so its line reads back.
    EXPECT_EQ(AuditRecordFromJsonLine(line.substr(0, line.size() - 1)), record);
}

TEST(AuditRecordJsonTest, EveryTypeAndAwkwardPathsRoundTrip)
{
    const std::string paths[] = {
        "/plain",
        "/with \"quotes\" and \\back\\slashes\\",
        std::string("/ctl\x01\x1f\n\r\t\b\f\x7f", 12),
        "/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac",
        "/a//b/../c",
    };
    for (int value = 0; value <= 12; ++value)
    {
        for (const std::string& path : paths)
        {
            for (const bool withTarget : {false, true})
            {
                const AuditRecord record =
                    Enriched(static_cast<Type>(value), path,
                             withTarget ? std::optional<std::string>(path + "-to") : std::nullopt);
                const std::string line = AuditRecordToJsonLine(record);
                ASSERT_EQ(line.find('\n'), line.size() - 1) << value << " " << path;
                EXPECT_EQ(AuditRecordFromJsonLine(line.substr(0, line.size() - 1)), record) << line;
            }
        }
    }
    const std::string controls =
        AuditRecordToJsonLine(Enriched(Type::FileRead, std::string("/x\x01y\nz\x1f", 7)));
    EXPECT_NE(controls.find(R"("entryPath":"\/x\u0001y\nz\u001F")"), std::string::npos) << controls;
}

// The line as the golden FileWritten record's, with `operation` in place of its operation object.
std::string LineWithOperation(const std::string& operation)
{
    return GoldenPrefix + R"("operation":)" + operation + "," +
           GoldenSuffix.substr(0, GoldenSuffix.size() - 1);
}

// Paths of other encodings, and a NUL in a text, are written escaped and read back byte for
// byte; a line never holds ill-formed UTF-8, which the parser refuses. Lines of the earlier
// writer, which never wrote this escape, read as before.
TEST(AuditRecordJsonTest, TextsThatAreNotUtf8RoundTripEscaped)
{
    const std::string paths[] = {
        "/latin1-caf\xe9",         "/lone-\xff\xfe/and-\x80",       "/cut-\xe6\x97",
        "/surrogate-\xed\xa0\x80", std::string("/nul-\0FF-\0", 10), "/valid-\xc3\xa9-then-\xc3",
    };
    for (const std::string& path : paths)
    {
        AuditRecord record = Enriched(Type::Move, path, path + "-to");
        record.user.name = path;
        const std::string line = AuditRecordToJsonLine(record);
        EXPECT_EQ(line.find('\xff'), std::string::npos) << line;
        EXPECT_EQ(AuditRecordFromJsonLine(line.substr(0, line.size() - 1)), record) << line;
    }
    EXPECT_NE(AuditRecordToJsonLine(Enriched(Type::FileRead, "/a\xff"
                                                             "b"))
                  .find(R"("entryPath":"\/a\u0000FFb")"),
              std::string::npos);
    // An earlier line with a NUL that no hex digits follow keeps it.
    const AuditRecord old = AuditRecordFromJsonLine(
        LineWithOperation(R"({"action":"Pin","entryPath":"\/p\u0000q","fileId":"1:2"})"));
    EXPECT_EQ(old.operation.entryPath, std::string("/p\0q", 4));
}

TEST(AuditRecordJsonTest, ReadingTakesNullTargetsAndIgnoresExtraKeys)
{
    const AuditRecord plain = AuditRecordFromJsonLine(LineWithOperation(
        R"({"action":"Pin","entryPath":"\/p","fileId":"1:2","targetPath":null,"extra":1})"));
    EXPECT_EQ(plain.operation.type, Type::Pin);
    EXPECT_EQ(plain.operation.fileId, FileId(1, 2));
    EXPECT_FALSE(plain.operation.targetPath.has_value());
    // Unrooted paths in a line are rooted as every operation's are.
    const AuditRecord unrooted = AuditRecordFromJsonLine(
        LineWithOperation(R"({"action":"Move","entryPath":"p","fileId":"1:2","targetPath":"q"})"));
    EXPECT_EQ(unrooted.operation.entryPath, "/p");
    EXPECT_EQ(unrooted.operation.targetPath, "/q");
    EXPECT_EQ(unrooted.user.name, "Ann");
    EXPECT_EQ(unrooted.timestamp, 1709647629250000u);
}

TEST(AuditRecordJsonTest, ActionsAreMatchedExactly)
{
    for (int value = 0; value <= 12; ++value)
    {
        const auto type = static_cast<Type>(value);
        EXPECT_EQ(Detail::AuditOperationTypeFromString(Detail::AuditOperationTypeToString(type)),
                  type);
    }
    EXPECT_EQ(Detail::AuditOperationTypeToString(static_cast<Type>(13)), "Unknown");
    for (const std::string text : {"pin", "Unknown", "", "FileCreat", "FileCreatee", "Pin "})
    {
        EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                      [&] { Detail::AuditOperationTypeFromString(text); }),
                  "Received unsupported AuditOperation::Type string: " + text);
    }
}

TEST(AuditRecordJsonTest, TypeThirteenIsWrittenUnknownAndCannotBeRead)
{
    const std::string line = AuditRecordToJsonLine(Enriched(static_cast<Type>(13), "/x"));
    EXPECT_NE(line.find(R"("action":"Unknown")"), std::string::npos);
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { AuditRecordFromJsonLine(line.substr(0, line.size() - 1)); }),
              "Received unsupported AuditOperation::Type string: Unknown");
}

// What a malformed line throws: the exception's class and, for Poco's, its message.
template <typename E>
std::string PocoFailure(const std::string& line)
{
    try
    {
        AuditRecordFromJsonLine(line);
    }
    catch (const E& error)
    {
        return error.displayText();
    }
    catch (const std::exception& error)
    {
        return std::string("other: ") + error.what();
    }
    return "nothing thrown";
}

TEST(AuditRecordJsonTest, MalformedLinesAreRefused)
{
    const std::string good =
        LineWithOperation(R"({"action":"FileRead","entryPath":"\/p","fileId":"1:2"})");
    ASSERT_NO_THROW(AuditRecordFromJsonLine(good));

    EXPECT_NE(PocoFailure<Poco::Exception>(good.substr(0, good.size() / 2)), "nothing thrown");
    EXPECT_NE(PocoFailure<Poco::Exception>("not json"), "nothing thrown");
    EXPECT_NE(PocoFailure<Poco::BadCastException>("[1,2]"), "nothing thrown");
    EXPECT_EQ(PocoFailure<Poco::InvalidAccessException>(
                  LineWithOperation(R"({"action":"FileRead","fileId":"1:2"})")),
              "Invalid access: Can not convert empty value.");
    EXPECT_EQ(PocoFailure<Poco::InvalidAccessException>(
                  LineWithOperation(R"({"action":null,"entryPath":"\/p","fileId":"1:2"})")),
              "Invalid access: Can not convert empty value.");
    EXPECT_NE(PocoFailure<Poco::NullPointerException>(R"({"timestamp":1})"), "nothing thrown");

    std::string negative = good;
    negative.replace(negative.find("1709647629250000"), 16, "-5");
    EXPECT_NE(PocoFailure<Poco::RangeException>(negative), "nothing thrown");

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] {
                  AuditRecordFromJsonLine(
                      LineWithOperation(R"({"action":"FileRead","entryPath":"\/p","fileId":""})"));
              }),
              "Empty FileId");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] {
                  AuditRecordFromJsonLine(LineWithOperation(
                      R"({"action":"FileRead","entryPath":"\/p","fileId":"12"})"));
              }),
              "Invalid FileId: 12");
}

TEST(AuditRecordJsonTest, JsonObjectOfNothingThrowsNullPointer)
{
    const JsonObject root = JsonObject::Parse(R"({"a":"x"})");
    const JsonObject missing = root.GetObject("nested");
    EXPECT_TRUE(missing.IsNull("anything"));
    EXPECT_THROW(missing.GetString("a"), Poco::NullPointerException);
    EXPECT_THROW(root.GetObject("a").GetUInt64("b"), Poco::NullPointerException);
    EXPECT_EQ(root.GetString("a"), "x");
}

} // namespace AuditRecordJsonTestLocal
