/*
 * Exercises the "SetFilespaceKey" and "ListFilespaceKeys" procedures by sending them to a
 * StandInHub actor backed by an in-memory key store. Set packs its values into a tuple, Invoke
 * delivers it, and List decodes the answer into FilespaceKeyEntry values, so entries are checked
 * after a full round trip. The framework builds a new fixture for each test, so no entries carry
 * over between tests.
 */
#include "Support/MetaStore/HubSsoProcedures.h"

#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/Common/SyncStore.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/MetaStore/StandInHub.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubSsoProceduresTestLocal {
namespace {

using Auth::V6::FilespaceKeyEntry;

class HubSsoProceduresTest : public ::testing::Test
{
protected:
    // An exception thrown for bad arguments reaches the caller, which the malformed argument test
    // depends on.
    StageProcResult Invoke(const std::string& name, const ConstTuple& args)
    {
        return ActorsTest::Call(system, hub.GetActor(), &SyncStore::InvokeStageProc,
                                ProcParams(name, args, Tuple()));
    }

    void Set(const std::string& cipherText, const std::string& iv, std::uint8_t number)
    {
        const Tuple pair = MakeAdaptiveTuple(MemRange(cipherText.data(), cipherText.size()),
                                             MemRange(iv.data(), iv.size()));
        // The pair goes in as a single nested element, so the procedure receives two arguments:
        // (cipher text, IV) and the number.
        Invoke("SetFilespaceKey", MakeAdaptiveTuple(static_cast<const ConstTuple&>(pair), number));
    }

    // The entries "ListFilespaceKeys" answers, read as the client reads them.
    std::vector<FilespaceKeyEntry> List()
    {
        const MetaStoreProcResult result =
            MetaStoreCommon::ToMetaStoreProcResult(Invoke("ListFilespaceKeys", Tuple()));
        std::vector<FilespaceKeyEntry> entries;
        for (const TupleKeyRangeData& range : result.data)
        {
            for (range.data->MoveFirst(); range.data->IsValid(); range.data->MoveNext())
            {
                // EXPECT is needed here, since the ASSERT macros return without a value and can't
                // be used in a function that returns one.
                EXPECT_TRUE(records.IsFilespaceKeyEntryKey(range.data->GetKey()));
                entries.push_back(
                    records.DecodeFilespaceKeyEntry(range.data->GetKey(), range.data->GetValue()));
            }
        }
        return entries;
    }

    // Uses the buffer's size, so zero bytes inside the cipher text are kept.
    static std::string Text(const MutableBuffer& buffer)
    {
        return std::string(buffer.GetBegin(), buffer.GetSize());
    }

    // Must stay declared before the hub, which is constructed from it and has to be destroyed
    // first.
    TestActorSystem system;
    StandInHub hub{system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>())};
    Auth::V6::PrincipalKeyValueHelper records;
};

TEST_F(HubSsoProceduresTest, StoresEntriesWithTheirPairSwappedAndListsThemAll)
{
    EXPECT_TRUE(List().empty());
    Set("cipher one", "iv-one-12byt", 1);
    // The explicit length keeps the embedded zero: 6 bytes of "cipher", 1 zero and 3 of "two" make
    // 10. Built from the literal alone, the string would end after "cipher".
    Set(std::string("cipher\0two", 10), "iv-two-12byt", 7);

    const std::vector<FilespaceKeyEntry> entries = List();
    ASSERT_EQ(2u, entries.size());
    EXPECT_NE(entries[0].id, entries[1].id);
    // Key order is the order of the random ids; find each entry by its IV.
    const bool oneFirst = entries[0].key.iv == "iv-one-12byt";
    // The two indexes are always opposite, so one and two never name the same entry. If neither IV
    // matched, the IV checks below would fail.
    const FilespaceKeyEntry& one = entries[oneFirst ? 0 : 1];
    const FilespaceKeyEntry& two = entries[oneFirst ? 1 : 0];
    EXPECT_EQ("iv-one-12byt", one.key.iv);
    EXPECT_EQ("cipher one", Text(one.key.ciphertext));
    EXPECT_EQ(1u, one.number);
    EXPECT_EQ("iv-two-12byt", two.key.iv);
    EXPECT_EQ(std::string("cipher\0two", 10), Text(two.key.ciphertext));
    EXPECT_EQ(7u, two.number);
    EXPECT_LT(entries[0].id, entries[1].id);
}

TEST_F(HubSsoProceduresTest, MalformedArgumentsStoreNothing)
{
    // One valid entry goes in first, so the final count of 1 shows that the rejected calls neither
    // added an entry nor removed this one.
    Set("kept", "iv-kept-12by", 1);
    EXPECT_THROW(Invoke("SetFilespaceKey", MakeAdaptiveTuple(std::uint8_t{1})),
                 InvalidArgumentException);
    // Has the right shape but the wrong element type: strings, where Set passes byte ranges.
    const Tuple textPair = MakeAdaptiveTuple(std::string("cipher"), std::string("iv"));
    EXPECT_THROW(
        Invoke("SetFilespaceKey",
               MakeAdaptiveTuple(static_cast<const ConstTuple&>(textPair), std::uint8_t{1})),
        InvalidArgumentException);
    // With no arguments at all the failure is std::out_of_range, not the InvalidArgumentException
    // expected for arguments of the wrong kind.
    EXPECT_THROW(Invoke("SetFilespaceKey", Tuple()), std::out_of_range);
    const std::vector<FilespaceKeyEntry> entries = List();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("kept", Text(entries[0].key.ciphertext));
}

} // namespace
} // namespace HubSsoProceduresTestLocal
