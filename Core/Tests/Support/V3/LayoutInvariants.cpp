/*
 * Checks the stored records of a versioned key store against their index records, and reopens a
 * checksum layer to collect what it finds corrupt. The layout check first copies the whole store
 * into an ordered map and then works on that copy alone, looking from each record to its index
 * record and from each index record back to its record. Breaches are gathered as texts instead of
 * being thrown, so one run reports them together.
 */
#include "Support/V3/LayoutInvariants.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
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

// Used while reporting an error, so it must not fail on the same bytes: a key that cannot be
// decoded is described by its size, such as "<7 undecodable bytes>".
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

// Serves one check: the constructor loads the store, and Run judges the copy and gives its
// findings away. It keeps a reference to the options, which must outlive it.
class Checker
{
public:
    Checker(V3::ConsistentKeyStoreBase& store, const LayoutCheckOptions& options)
        : options(options)
        , entries(StoreOrder{store.GetComparator()})
        , currentRecords(StoreOrder{store.GetComparator()})
    {
        // One read pass: a store may not allow point reads while its iterator is open on the
        // same thread (LMDB's read transactions).
        for (auto iterator = store.GetIterator(WholeStore()); iterator->IsValid();
             iterator->MoveNext())
        {
            entries.emplace(ToString(iterator->GetKey()), ToString(iterator->GetValue()));
        }
    }

    std::vector<std::string> Run()
    {
        for (const auto& [keyBytes, valueBytes] : entries)
        {
            // The range only points into the map's key. That is sound because entries does not
            // change after the constructor.
            const MemRange key(keyBytes.data(), keyBytes.size());
            try
            {
                CheckOne(ConstTuple(key), MemRange(valueBytes.data(), valueBytes.size()));
            }
            catch (const std::exception& error)
            {
                // Decoding errors end the check of this one key; the loop goes on with the next.
                problems.push_back("unreadable key " + Text(key) + ": " + error.what());
            }
        }
        if (!options.allowDuplicates)
        {
            for (const auto& [userKey, count] : currentRecords)
            {
                // Both kinds share one counter, so a live and a deleted record for the same user
                // key give 2 and are reported, just as two live ones are.
                if (count > 1)
                {
                    problems.push_back(std::to_string(count) +
                                       " records of kind 1 or 2 for user key " +
                                       ConstTuple(userKey).ToString());
                }
            }
        }
        // A member is not moved implicitly on return. The move leaves problems empty, so Run is
        // meant to be called once.
        return std::move(problems);
    }

private:
    void CheckOne(const ConstTuple& key, const MemRange& value)
    {
        switch (V3::GetRecordKind(key))
        {
        // Records of this kind have no index record and no shape to check here.
        case static_cast<std::uint8_t>(RecordKind::Meta):
            return;
        case static_cast<std::uint8_t>(RecordKind::Live):
        case static_cast<std::uint8_t>(RecordKind::Deleted):
            ExpectShape(key, 4);
            // Runs after ExpectShape, so a record whose version or creation time cannot be read is
            // reported as unreadable and not counted.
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

    // A wrong element count is noted and the check goes on, while an element of the wrong type
    // makes a reader throw, which Run turns into a problem text.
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

    // Derives the index key and kind byte that the record should have, then looks them up. A
    // missing index record and a wrong value are reported differently: a value of one byte that
    // differs from an expected 3 reads "holds 1 bytes, not the kind byte 3".
    void ExpectIndexed(const ConstTuple& key)
    {
        const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(key);
        const auto found = entries.find(ToString(index.key.GetMemRange()));
        if (found == entries.end())
        {
            problems.push_back("no index record for " + key.ToString());
            return;
        }
        const std::string& value = found->second;
        if (value.size() != 1 || value[0] != index.kindByte)
        {
            problems.push_back("index record " + index.key.ToString() + " holds " +
                               std::to_string(value.size()) + " bytes, not the kind byte " +
                               std::to_string(static_cast<int>(index.kindByte)));
        }
    }

    // The opposite direction to ExpectIndexed. The record key is rebuilt from the index key and
    // the kind in its value, so an index record left behind by a removed record, or naming another
    // kind, finds no entry.
    void ExpectIndexesARecord(const ConstTuple& key, const MemRange& value)
    {
        const Tuple recordKey = V3::MakeRecordKeyFromIndex(key, value);
        if (!entries.contains(ToString(recordKey.GetMemRange())))
        {
            problems.push_back("index record " + key.ToString() + " without its record " +
                               recordKey.ToString());
        }
    }

    static std::string ToString(const MemRange& bytes)
    {
        // Keeps the data pointer of an empty range unused, as it may be null.
        return bytes.GetSize() == 0 ? std::string() : std::string(bytes.GetData(), bytes.GetSize());
    }
    static std::string ToString(const ConstTuple& tuple) { return ToString(tuple.GetMemRange()); }

    // Orders the maps with the store's own comparator instead of by plain bytes, so a lookup
    // treats two keys as equal exactly when that comparator does.
    struct StoreOrder
    {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return comparator->Compare(MemRange(a.data(), a.size()), MemRange(b.data(), b.size())) <
                   0;
        }

        std::shared_ptr<KeyComparator> comparator;
    };

    const LayoutCheckOptions& options;
    // Every entry of the store, keys and values as bytes.
    std::map<std::string, std::string, StoreOrder> entries;
    std::vector<std::string> problems;
    // Records of kinds 1 and 2 per user key (its encoded bytes).
    std::map<std::string, int, StoreOrder> currentRecords;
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
    // The callback writes to the local reports, which is declared before the layer and so outlives
    // it.
    params.corruptionCallback = [&reports](KeyStoreCorruptionError error, const std::string& text) {
        reports.push_back(ToString(error) + ": " + text);
    };
    try
    {
        // Constructing the layer is the whole check; it is destroyed at the end of the try block,
        // before the reports are returned. A constructor that throws adds a report instead of
        // failing the caller.
        V3::ConsistentKeyStore reopened(std::move(params));
    }
    catch (const std::exception& error)
    {
        reports.push_back(std::string("reopening failed: ") + error.what());
    }
    return reports;
}

} // namespace V3Test
