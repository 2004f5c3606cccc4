/*
 * Pins the exact bytes of the file-locking procedure calls and checks how their answers are read
 * back. On the request side each Make function yields a ProcParams, which ExpectCall compares with
 * a hex string put together from the fixture's encoded pieces. On the answer side the tests build
 * tuples by hand and give them to the Parse functions, with good and malformed shapes. A changed
 * element order, integer width or nesting shows up here as a byte difference.
 */
#include "FileSystem/Locking/ClientLockProcParams.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ClientLockProcParamsTestLocal {

using KeyRangeLocking::LockType;

// The size is passed explicitly because encoded tuples contain zero bytes, at which a plain C
// string would end.
std::string Hex(const ConstTuple& tuple)
{
    return ToHexString(std::string_view(tuple.GetData(), tuple.GetSize()));
}

// A client lock without a range stands for the whole file; it is encoded as the file id alone.
ClientLock Whole(const FileId& fileId)
{
    return ClientLock{fileId, std::nullopt};
}

// Both offsets are inclusive, so first equal to last means a single byte.
ClientLock Ranged(const FileId& fileId, std::uint64_t first, std::uint64_t last)
{
    return ClientLock{fileId, std::make_pair(first, last)};
}

// The hub decodes these bytes, in the wide ids of key stack 3.
class ClientLockProcParamsTest : public ::testing::Test
{
protected:
    // Must precede the calls that build tuples, since the version decides how wide the ids in the
    // expected bytes are.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    const FileId fileF{7, 0x1234};
    const FileId fileG{8, 1};
    // The encoded FileId elements of both files, and of the offsets 0x10 and 0x1F.
    const std::string F = "05"
                          "3412000000000000"
                          "07000000";
    const std::string G = "05"
                          "0100000000000000"
                          "08000000";
    const std::string Offsets = "041000000000000000"
                                "041F00000000000000";
    // Node 9.
    const std::string Node = "0309000000";
};

// Every call: the name, the parameters, an empty value tuple and no limits.
void ExpectCall(const ProcParams& params, const std::string& name, const std::string& hex)
{
    EXPECT_EQ(params.procName, name);
    EXPECT_EQ(Hex(params.args), hex) << name;
    EXPECT_EQ(params.extraArgs.GetSize(), 0u) << name;
    EXPECT_EQ(params.maxSize, ProcParams::Unlimited) << name;
    EXPECT_EQ(params.maxKeys, ProcParams::Unlimited) << name;
    EXPECT_FALSE(params.fetchVersion.has_value()) << name;
}

// A sub-tuple carries its byte length in front, low byte first, so a change to an element also
// changes the length of every sub-tuple around it. F is 13 bytes (0x0D) and F with Offsets is 31
// (0x1F). The two prelocks with their 3-byte heads take 16 + 34 = 50 bytes, which is the 0x32 of
// the first case.
TEST_F(ClientLockProcParamsTest, GoldenBytesOfEveryCall)
{
    ExpectCall(MakeLockFilesParams(9, Whole(fileF), {Whole(fileG), Ranged(fileF, 0x10, 0x1F)},
                                   LockType::ProtectedWrite),
               "LockFiles",
               "070D00" + F + "073200" + "070D00" + G + "071F00" + F + Offsets + Node + "0204" +
                   "0201");
    // The prelock sub-tuple stays, empty.
    ExpectCall(MakeLockFilesParams(9, Ranged(fileF, 0x10, 0x1F), {}, LockType::ConcurrentRead),
               "LockFiles", "071F00" + F + Offsets + "070000" + Node + "0201" + "0201");
    // The file ids stand side by side in one list, without a sub-tuple for each: 2 * 13 = 26
    // bytes, or 0x1A.
    ExpectCall(MakeFetchLockedFilesParams({fileF, fileG}), "FetchLockedFiles", "071A00" + F + G);
    ExpectCall(MakeFetchLockedFilesParams({}), "FetchLockedFiles", "070000");
    ExpectCall(MakeUnlockHostParams(9), "UnlockHost", Node);
    // Typed: (1, file, type) for a whole file, (2, file, type, first, last) for a byte range.
    const std::vector<TypedClientLock> typed = {
        {Whole(fileF), LockType::Exclusive}, {Ranged(fileF, 0x10, 0x1F), LockType::ConcurrentRead}};
    const std::string wholeTyped = std::string("071100") + "0201" + F + "0205";
    // The type comes before the offsets, so it has the same position in both forms and the leading
    // 1 or 2 tells whether offsets follow.
    const std::string rangedTyped = std::string("072300") + "0202" + F + "0201" + Offsets;
    // The two items take 3 + 17 and 3 + 35 bytes, 58 together, hence 0x3A.
    const std::string typedList = "073A00" + wholeTyped + rangedTyped;
    ExpectCall(MakeUnlockFilesExactParams(9, typed), "UnlockFilesExact", Node + typedList);
    ExpectCall(MakeUnlockFilesExactParams(9, {}), "UnlockFilesExact", Node + "070000");
    ExpectCall(MakeDemoteFileLocksExactParams(9, typed, LockType::ProtectedRead),
               "DemoteFileLocksExact", Node + typedList + "0203");
    ExpectCall(MakeDemoteFileLocksExactParams(9, {}, LockType::ConcurrentRead),
               "DemoteFileLocksExact", Node + "070000" + "0201");
    ExpectCall(MakeRenewFileLocksParams(9), "RenewFileLocks", Node);
    // The two policy flags are combined into one number, 3, and sent as a single element.
    ExpectCall(MakeListFileLocksParams(ListLocksPolicy::Extended | ListLocksPolicy::ResolvePaths),
               "ListFileLocks", "0203");
}

TEST_F(ClientLockProcParamsTest, ATooLongListIsRefusedNotCut)
{
    // At 38 bytes an item, as in the golden bytes above, 2000 items need 76000 bytes, more than
    // the two-byte length of a sub-tuple can hold. Cutting the list would leave locks unreleased
    // without an error, so the call throws.
    const std::vector<TypedClientLock> many(2000, {Ranged(fileF, 0, 1), LockType::Exclusive});
    EXPECT_THROW(MakeUnlockFilesExactParams(9, many), InvalidArgumentException);
    // 500 prelocks, the most one request carries, fit.
    const std::vector<ClientLock> prelocks(500, Ranged(fileF, 0, 1));
    const ProcParams params = MakeLockFilesParams(9, Whole(fileF), prelocks, LockType::Exclusive);
    // Element 0 of the arguments is the main lock, element 1 the prelock list. Counting its items
    // shows that none were dropped; at 34 bytes each they take 17000 bytes.
    EXPECT_EQ(ConstTuple(params.args.Get(1).AsMemRange()).Count(), 500u);
}

// One ((client lock), uint8 granted) item of the "LockFiles" answer.
Tuple Grant(const ClientLock& lock, std::uint8_t granted)
{
    return MakeTuple(SerializableClientLock::Serialize(lock), granted);
}

TEST_F(ClientLockProcParamsTest, LockFilesResultWithMixedGrants)
{
    // The main lock is refused while two prelocks are granted, so the flags must be read item by
    // item. The last flag is 7 because any nonzero value counts as granted.
    const Tuple answer = MakeTuple(Grant(Whole(fileF), 0),
                                   MakeTuple(Grant(Whole(fileG), 1), Grant(Ranged(fileF, 0, 9), 0),
                                             Grant(Ranged(fileG, 5, 5), 7)));
    const LockFilesResult result = ParseLockFilesResult(answer);
    EXPECT_EQ(result.lock, Whole(fileF));
    EXPECT_FALSE(result.granted);
    // The two vectors run in parallel: entry i of prelockGranted belongs to entry i of prelocks.
    EXPECT_EQ(result.prelocks,
              (std::vector<ClientLock>{Whole(fileG), Ranged(fileF, 0, 9), Ranged(fileG, 5, 5)}));
    EXPECT_EQ(result.prelockGranted, (std::vector<bool>{true, false, true}));

    const LockFilesResult alone =
        ParseLockFilesResult(MakeTuple(Grant(Ranged(fileG, 1, 2), 1), Tuple()));
    EXPECT_EQ(alone.lock, Ranged(fileG, 1, 2));
    EXPECT_TRUE(alone.granted);
    EXPECT_TRUE(alone.prelocks.empty());
    EXPECT_TRUE(alone.prelockGranted.empty());
}

// Two kinds of error are told apart. A client lock of the wrong length gives
// InvalidArgumentException, since it has one element (the file) or three (file, first, last); a
// part that is absent or no sub-tuple gives std::out_of_range.
TEST_F(ClientLockProcParamsTest, MalformedLockFilesResultsThrow)
{
    const Tuple grant = Grant(Whole(fileF), 1);
    // A client lock of two elements.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  ParseLockFilesResult(MakeTuple(
                      MakeTuple(MakeTuple(fileF, std::uint64_t{1}), std::uint8_t{1}), Tuple()));
              }),
              "Invalid client lock format");
    // ... or one among the prelocks.
    EXPECT_THROW(ParseLockFilesResult(
                     MakeTuple(grant, MakeTuple(grant, MakeTuple(MakeTuple(fileF, std::uint64_t{1}),
                                                                 std::uint8_t{1})))),
                 InvalidArgumentException);
    // Missing parts: no prelock list, no granted flag, scalars where sub-tuples belong.
    for (const Tuple& answer :
         {MakeTuple(grant), Tuple(),
          MakeTuple(MakeTuple(SerializableClientLock::Serialize(Whole(fileF))), Tuple()),
          MakeTuple(std::uint64_t{4096}, Tuple()),
          MakeTuple(grant, MakeTuple(std::uint64_t{4096}))})
    {
        EXPECT_THROW(ParseLockFilesResult(answer), std::out_of_range) << answer;
    }
}

TEST_F(ClientLockProcParamsTest, RenewFileLocksResult)
{
    Tuple files;
    files.Append(TupleElement::FromFileId(fileF));
    files.Append(TupleElement::FromFileId(fileG));
    // The answer holds one element, the list of files; the outer MakeTuple adds that level. An
    // empty list is a valid answer, a missing one throws.
    EXPECT_EQ(ParseRenewFileLocksResult(MakeTuple(files)), (std::vector<FileId>{fileF, fileG}));
    EXPECT_TRUE(ParseRenewFileLocksResult(MakeTuple(Tuple())).empty());
    EXPECT_THROW(ParseRenewFileLocksResult(MakeTuple(MakeTuple(fileF, std::uint64_t{1}))),
                 InvalidArgumentException);
    EXPECT_THROW(ParseRenewFileLocksResult(Tuple()), std::out_of_range);
}

TEST_F(ClientLockProcParamsTest, FileLockRecordsOfTheClientLockKindOnly)
{
    // The key holds the kind, the file and the node; the type comes from the value, where 4 is
    // ProtectedWrite. The record names no lock id, so the owner gets 0, and the second element of
    // the value does not appear in the entry.
    const FileLockEntry entry =
        ParseFileLockRecord(MakeTuple(std::uint8_t{1}, fileF, std::uint32_t{9}),
                            MakeTuple(std::uint8_t{4}, std::uint64_t{123456}));
    EXPECT_EQ(entry, (FileLockEntry{fileF, LockType::ProtectedWrite, {9, 0}}));
    const FileLockEntry other =
        ParseFileLockRecord(MakeTuple(std::uint8_t{2}, fileF, std::uint32_t{9}),
                            MakeTuple(std::uint8_t{4}, std::uint64_t{123456}));
    // A record of another kind does not throw. It gives a default entry, which a caller recognizes
    // by its nil file id.
    EXPECT_TRUE(other.fileId.IsNil());
    EXPECT_EQ(other, FileLockEntry{});
}

} // namespace ClientLockProcParamsTestLocal
