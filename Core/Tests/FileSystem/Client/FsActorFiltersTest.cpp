/*
 * Checks the two filters the file system actor supplies for metadata records: the path index,
 * whose builder turns forward records into backward ones that its filter accepts, and the eviction
 * filter, which judges a key range. Keys are put together by hand, so the expectations depend on
 * the exact key layout. The key stack version is pinned before a key is made, and the filters are
 * then called directly, without a running actor.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace FsActorFiltersTestLocal {

// Parent and child share a node and differ in their number, so a parsed key with the two swapped
// fails the comparisons.
const FileId Parent(NodeId(1u), 5);
const FileId Child(NodeId(1u), 6);

// Builds the start of a node record key: the byte 2, the child's id and the kind. With kind 30 it
// is the prefix of the backward key used below.
Tuple NodeKey(std::uint8_t kind)
{
    return MakeAdaptiveTuple(std::uint8_t{2}, Child, kind);
}

TEST(FsActorFiltersTest, PathIndexKeepsBackwardRecordsOfForwardOnes)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    ScopedFilespaceVersion filespace(FilespaceVersion::V11);
    const MetaStoreIndexBuilder index = FileSystemActor::GetPathIndexFunc();

    const Tuple fwdKey = NodeKvHelper::FwdBase::MakeKey(Parent, Bytes("name-hmac"));
    const Tuple bwdKey =
        MakeAdaptiveTuple(std::uint8_t{2}, Child, std::uint8_t{30}, Parent, Bytes("name-hmac"));
    EXPECT_TRUE(index.filter(bwdKey));
    EXPECT_FALSE(index.filter(fwdKey));
    EXPECT_FALSE(index.filter(NodeKey(20)));
    // Has the right kind, 30, but begins with 3 instead of 2, so matching the kind alone would not
    // be enough.
    EXPECT_FALSE(index.filter(MakeAdaptiveTuple(std::uint8_t{3}, Child, std::uint8_t{30})));

    const auto helper = NodeKvHelper::Create(FilespaceVersion::V11);
    const Tuple value = helper->GetFwdHelper().MakeValue(
        FwdValueParams(Bytes("encrypted"), Child, Child, 1, Bytes("key"), std::nullopt,
                       Bytes("chain"), MemRange(), false));
    // The forward key was made from the parent and the name alone, so the child in the mapped key
    // has to come from the value.
    const KeyValue mapped = index.builder({fwdKey, value});
    EXPECT_TRUE(index.filter(mapped.key));
    FileId child;
    FileId parent;
    NodeKvHelper::BwdBase::ParseKey(mapped.key, &parent, &child, nullptr);
    EXPECT_EQ(child, Child);
    EXPECT_EQ(parent, Parent);
    EXPECT_FALSE(mapped.value.IsEmpty());

    // Anything but a forward record maps to nothing, without its value being read.
    for (const std::uint8_t kind : {std::uint8_t{10}, std::uint8_t{20}})
    {
        const KeyValue none = index.builder({NodeKey(kind), MakeTuple(std::string("junk"))});
        EXPECT_TRUE(none.key.IsEmpty());
        EXPECT_TRUE(none.value.IsEmpty());
    }

    // Overrides V11 for the rest of the scope. The version is checked when the index is requested,
    // before a filter or builder is used.
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    EXPECT_THROW(FileSystemActor::GetPathIndexFunc(), AssertionFailedException);
}

TEST(FsActorFiltersTest, EvictionFilterByVersion)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const Tuple fwd = NodeKvHelper::FwdBase::MakeKey(Parent, Bytes("name-hmac"));
    // Ends before the kind byte, so neither bound offers a kind to match.
    const Tuple shortKey = MakeAdaptiveTuple(std::uint8_t{2}, Child);
    struct Case
    {
        const char* what;
        TupleRange range;
        bool version10;
        bool version11;
    };
    // The two booleans are the results for V10 and V11, and the node reference row is the one
    // where they differ. A forward key counts as the first bound but not as the last: the range
    // from it to kind 50 passes, the reverse does not.
    const Case cases[] = {
        {"metadata records", TupleRange(NodeKey(20), NodeKey(21)), true, true},
        {"node references", TupleRange(NodeKey(25), NodeKey(26)), false, true},
        {"attributes at the end only", TupleRange(NodeKey(9), NodeKey(10)), true, true},
        {"backward records", TupleRange(NodeKey(30), NodeKey(31)), false, false},
        {"short bounds", TupleRange(shortKey, shortKey), false, false},
        {"forward record first", TupleRange(fwd, NodeKey(50)), true, true},
        {"forward record last", TupleRange(NodeKey(50), fwd), false, false},
    };
    for (const FilespaceVersion version : {FilespaceVersion::V10, FilespaceVersion::V11})
    {
        // The version comes from the helper passed in, so this test needs no scoped filespace
        // version.
        const auto filter = FileSystemActor::MakeEvictionFilter(NodeKvHelper::Create(version));
        for (const Case& c : cases)
        {
            EXPECT_EQ(filter(c.range), version == FilespaceVersion::V10 ? c.version10 : c.version11)
                << c.what << " in version " << version.ToString();
        }
    }
}

} // namespace FsActorFiltersTestLocal
