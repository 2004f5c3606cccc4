#include "Support/V3/LayoutInvariants.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Tuple/TupleComparator.h"
#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <cstdint>
#include <map>

namespace V3Test {

namespace {

using V3::RecordKind;

KeyRange WholeStore()
{
    return KeyRange{};
}

std::string Text(const MemRange& key)
{
    try
    {
        return ConstTuple(key).ToString();
    }
    catch (const std::exception&)
    {
        return "<" + std::to_string(key.GetSize()) + " undecodable bytes>";
    }
}

class Checker
{
public:
    Checker(V3::ConsistentKeyStoreBase& store, const LayoutCheckOptions& options)
        : store(store)
        , options(options)
    {}

    std::vector<std::string> Run()
    {
        auto iterator = store.GetIterator(WholeStore());
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const MemRange key = iterator->GetKey();
            try
            {
                CheckOne(ConstTuple(key), iterator->GetValue());
            }
            catch (const std::exception& error)
            {
                problems.push_back("unreadable key " + Text(key) + ": " + error.what());
            }
        }
        if (!options.allowDuplicates)
        {
            for (const auto& [userKey, count] : currentRecords)
            {
                if (count > 1)
                {
                    problems.push_back(std::to_string(count) +
                                       " records of kind 1 or 2 for user key " +
                                       ConstTuple(userKey).ToString());
                }
            }
        }
        return std::move(problems);
    }

private:
    void CheckOne(const ConstTuple& key, const MemRange& value)
    {
        switch (V3::GetRecordKind(key))
        {
        case static_cast<std::uint8_t>(RecordKind::Meta):
            return;
        case static_cast<std::uint8_t>(RecordKind::Live):
        case static_cast<std::uint8_t>(RecordKind::Deleted):
            ExpectShape(key, 4);
            ++currentRecords[ToString(V3::GetRecordUserKey(key))];
            ExpectIndexed(key);
            return;
        case static_cast<std::uint8_t>(RecordKind::Snapshot):
            ExpectShape(key, 6);
            ExpectIndexed(key);
            return;
        case static_cast<std::uint8_t>(RecordKind::VersionIndex):
            ExpectIndexesARecord(key, value);
            return;
        default:
            problems.push_back("record of unknown kind " + key.ToString());
        }
    }

    void ExpectShape(const ConstTuple& key, std::uint64_t count)
    {
        if (key.Count() != count)
        {
            problems.push_back("record with " + std::to_string(key.Count()) +
                               " elements: " + key.ToString());
        }
        // The readers check the element types.
        V3::GetRecordVersion(key);
        V3::GetRecordCreationTime(key);
    }

    void ExpectIndexed(const ConstTuple& key)
    {
        const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(key);
        MutableBuffer stored;
        if (!store.Exists(index.key.GetMemRange()))
        {
            problems.push_back("no index record for " + key.ToString());
            return;
        }
        const MemRange value = store.Get(index.key.GetMemRange(), &stored);
        if (value.GetSize() != 1 || value.GetData()[0] != index.kindByte)
        {
            problems.push_back("index record " + index.key.ToString() + " holds " +
                               std::to_string(value.GetSize()) + " bytes, not the kind byte " +
                               std::to_string(static_cast<int>(index.kindByte)));
        }
    }

    void ExpectIndexesARecord(const ConstTuple& key, const MemRange& value)
    {
        const Tuple recordKey = V3::MakeRecordKeyFromIndex(key, value);
        if (!store.Exists(recordKey.GetMemRange()))
        {
            problems.push_back("index record " + key.ToString() + " without its record " +
                               recordKey.ToString());
        }
    }

    static std::string ToString(const ConstTuple& tuple)
    {
        return std::string(tuple.GetData(), tuple.GetSize());
    }

    V3::ConsistentKeyStoreBase& store;
    const LayoutCheckOptions& options;
    std::vector<std::string> problems;
    // User keys by their encoded bytes, in the store's order.
    std::map<std::string, int, TupleIComparator> currentRecords;
};

} // namespace

std::vector<std::string> CheckLayoutInvariants(V3::ConsistentKeyStoreBase& store,
                                               const LayoutCheckOptions& options)
{
    return Checker(store, options).Run();
}

std::vector<std::string> ReopenChecksumLayer(const std::shared_ptr<KeyStore>& underlying)
{
    std::vector<std::string> reports;
    V3::ConsistentKeyStoreParams params;
    params.keyStore = underlying;
    params.version = ExecutableVersion::SemVer(1, 25, 0);
    params.corruptionCallback = [&reports](KeyStoreCorruptionError error, const std::string& text) {
        reports.push_back(ToString(error) + ": " + text);
    };
    try
    {
        V3::ConsistentKeyStore reopened(std::move(params));
    }
    catch (const std::exception& error)
    {
        reports.push_back(std::string("reopening failed: ") + error.what());
    }
    return reports;
}

} // namespace V3Test
