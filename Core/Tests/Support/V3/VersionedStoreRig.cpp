#include "Support/V3/VersionedStoreRig.h"

#include "Common/Utils/ExecutableVersion.h"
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

std::vector<std::string> ConsistentMemStore::Keys(V3::RecordKind kind)
{
    const Tuple begin = V3::MakeKeySpaceBeginKey(kind);
    const Tuple end = V3::MakeKeySpaceEndKey(kind);
    std::vector<std::string> keys;
    for (auto iterator = store->GetIterator(
             KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
         iterator->IsValid(); iterator->MoveNext())
    {
        keys.push_back(ConstTuple(iterator->GetKey()).ToString());
    }
    return keys;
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
