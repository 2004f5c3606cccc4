#include "Audit/AuditRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace AuditRecordTestLocal {

using Type = AuditOperation::Type;

TEST(AuditRecordTest, OperationsRootTheirPaths)
{
    const AuditOperation relative(Type::Move, FileId(1, 2), "a/b", "c");
    EXPECT_EQ(relative.entryPath, "/a/b");
    EXPECT_EQ(relative.targetPath, "/c");
    const AuditOperation rooted(Type::FileRead, FileId(1, 2), "/a/b", std::nullopt);
    EXPECT_EQ(rooted.entryPath, "/a/b");
    EXPECT_FALSE(rooted.targetPath.has_value());
    EXPECT_EQ(AuditOperation(Type::FileRead, FileId(1, 2), "", std::nullopt).entryPath, "/");
}

TEST(AuditRecordTest, AFreshRecordCarriesOnlyTheEvent)
{
    const AuditOperation operation(Type::FileWritten, FileId(3, 4), "/f", std::nullopt);
    const AuditFsEvent event(operation, 1'709'647'629'250'000);
    const AuditRecord record(event);
    EXPECT_EQ(record.timestamp, 1'709'647'629'250'000u);
    EXPECT_EQ(record.operation, operation);
    EXPECT_EQ(record.schemaVersion, "");
    EXPECT_EQ(record.user, AuditUser{});
    EXPECT_EQ(record.device, AuditDevice{});
    EXPECT_EQ(record.event, AuditEventSource{});
}

TEST(AuditRecordTest, TextForm)
{
    const AuditRecord bare(
        AuditFsEvent(AuditOperation(Type::FileCreate, FileId::Nil(), "a", std::nullopt), 12));
    EXPECT_EQ(ToString(bare), R"(12, , , , , , , , FileCreate, <nil>, "/a", , )");

    AuditRecord move(
        AuditFsEvent(AuditOperation(Type::Move, FileId(5, 6), "/q\"&r", std::string("/dst")), 7));
    move.schemaVersion = "1.1";
    move.device = {"host", "MacOS", "14.4"};
    move.event = {"Projects", "uuid", "5"};
    move.user = {"id-1", "Ann"};
    std::ostringstream stream;
    stream << move;
    EXPECT_EQ(stream.str(), R"(7, 1.1, host, MacOS, 14.4, Projects, uuid, 5, Move, 5:6, )"
                            R"("/q&"&&r" -> "/dst", id-1, Ann)");
    EXPECT_EQ(ToString(move), stream.str());
}

TEST(AuditRecordTest, TypeNamesAndAbsorbableTypes)
{
    const std::vector<Type> absorbable = {Type::FileRead,
                                          Type::FileWritten,
                                          Type::ExtendedAttributeSet,
                                          Type::ExtendedAttributeDelete,
                                          Type::Pin,
                                          Type::Unpin};
    for (int value = 0; value <= 14; ++value)
    {
        const auto type = static_cast<Type>(value);
        const bool expected =
            std::find(absorbable.begin(), absorbable.end(), type) != absorbable.end();
        EXPECT_EQ(IsAbsorbableOperation(type), expected) << value;
    }
    std::ostringstream names;
    names << Type::ExtendedAttributeDelete << ' ' << Type::PreHydrate << ' '
          << static_cast<Type>(13);
    EXPECT_EQ(names.str(), "ExtendedAttributeDelete PreHydrate Unknown");
}

TEST(AuditRecordTest, CompareRecordTimeFindsTheFirstAtOrAfter)
{
    std::vector<AuditRecord> records;
    for (const std::uint64_t stamp : {3, 5, 5, 8})
    {
        records.emplace_back(AuditFsEvent(
            AuditOperation(Type::FileRead, FileId(1, stamp), "/f", std::nullopt), stamp));
    }
    EXPECT_FALSE(CompareRecordTime(records[1], 5));
    EXPECT_TRUE(CompareRecordTime(records[1], 6));
    const auto found =
        std::lower_bound(records.begin(), records.end(), std::uint64_t{5}, CompareRecordTime);
    EXPECT_EQ(found - records.begin(), 1);
    EXPECT_EQ(std::lower_bound(records.begin(), records.end(), std::uint64_t{9}, CompareRecordTime),
              records.end());
}

} // namespace AuditRecordTestLocal
