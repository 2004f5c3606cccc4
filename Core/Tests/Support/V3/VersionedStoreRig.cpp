#include "Support/V3/VersionedStoreRig.h"

#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"

namespace V3Test {

ConsistentMemStore::ConsistentMemStore()
    : underlying(std::make_shared<MemKeyStore>(std::make_shared<TupleIKeyComparator>()))
{
    V3::ConsistentKeyStoreParams params;
    params.isNew = true;
    params.keyStore = underlying;
    params.version = ExecutableVersion::SemVer(1, 25, 0);
    store = std::make_shared<V3::ConsistentKeyStore>(std::move(params));
}

void ConsistentMemStore::PutRecord(const ConstTuple& recordKey, const ConstTuple& value)
{
    const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(recordKey);
    auto batch = store->CreateWriteBatch();
    batch->Put(recordKey.GetMemRange(), value.GetMemRange(), std::nullopt);
    batch->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
    store->CommitWrites(batch);
}

Tuple ConsistentMemStore::PutRecord(V3::RecordKind kind, const ConstTuple& userKey,
                                    const Version& version, const Version& creationTime,
                                    const ConstTuple& value)
{
    Tuple key = V3::MakeRecordKey(kind, userKey, version, creationTime);
    PutRecord(key, value);
    return key;
}

std::vector<std::string> RecordKeys(V3::ConsistentKeyStore& store, V3::RecordKind kind)
{
    std::vector<std::string> keys;
    for (auto iterator =
             store.GetIterator(MakePrefixKeyRange(MakeTuple(static_cast<std::uint8_t>(kind))));
         iterator->IsValid(); iterator->MoveNext())
    {
        keys.push_back(ConstTuple(iterator->GetKey()).ToString());
    }
    return keys;
}

std::vector<std::string> ConsistentMemStore::Keys(V3::RecordKind kind)
{
    return RecordKeys(*store, kind);
}

std::vector<std::string> ConsistentMemStore::CurrentRecords()
{
    std::vector<std::string> keys = Keys(V3::RecordKind::Live);
    for (std::string& key : Keys(V3::RecordKind::Deleted))
    {
        keys.push_back(std::move(key));
    }
    return keys;
}

void ConsistentMemStore::Reset()
{
    *this = ConsistentMemStore();
}

std::vector<std::string> ConsistentMemStore::FindProblems(const LayoutCheckOptions& options)
{
    std::vector<std::string> problems = CheckLayoutInvariants(*store, options);
    for (std::string& report : ReopenChecksumLayer(underlying))
    {
        problems.push_back(std::move(report));
    }
    return problems;
}

void VersionedLayoutTest::TearDown()
{
    for (const std::string& problem : rig.FindProblems(checkOptions))
    {
        ADD_FAILURE() << "versioned layout: " << problem;
    }
}

} // namespace V3Test
