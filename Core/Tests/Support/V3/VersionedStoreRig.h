#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/V3/LayoutInvariants.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace V3Test {

// Version(node, counter), short for tables of records.
inline Version V(std::uint32_t node, std::uint64_t counter)
{
    return Version(node, counter);
}

// The text forms of every key of the kind in the store, in store order.
std::vector<std::string> RecordKeys(V3::ConsistentKeyStore& store, V3::RecordKind kind);

// The underlying store of a versioned key store as tests use it: an in-memory key store with the
// tuple comparator inside the checksum layer, at key stack 1 (Versions 6 + 2 bytes wide).
// Seeds raw records for tests that need stored states the store itself never writes.
class ConsistentMemStore
{
public:
    ConsistentMemStore();

    std::shared_ptr<MemKeyStore> underlying;
    std::shared_ptr<V3::ConsistentKeyStore> store;

    // Writes the record (kinds 1, 2 or 3) with its index record in one batch.
    void PutRecord(const ConstTuple& recordKey, const ConstTuple& value);
    // The same for a live or deletion record; returns its key.
    Tuple PutRecord(V3::RecordKind kind, const ConstTuple& userKey, const Version& version,
                    const Version& creationTime, const ConstTuple& value = Tuple());

    // The text forms of every key of the kind, in store order.
    std::vector<std::string> Keys(V3::RecordKind kind);
    // Keys of kind 1, then of kind 2: the current records.
    std::vector<std::string> CurrentRecords();

    // Starts over with a new empty store.
    void Reset();

    // The layout's invariants and a clean reopen of the checksum layer; the texts of what fails.
    std::vector<std::string> FindProblems(const LayoutCheckOptions& options = {});
};

// A fixture whose TearDown runs FindProblems on its store and fails the test on any problem.
// A test that stores duplicates on purpose sets checkOptions.allowDuplicates.
class VersionedLayoutTest : public ::testing::Test
{
protected:
    void TearDown() override;

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ConsistentMemStore rig;
    LayoutCheckOptions checkOptions;
};

} // namespace V3Test
