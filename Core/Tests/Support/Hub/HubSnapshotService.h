#pragma once

// The stand-in hub's snapshot service, "SnapshotService" (extension 102): the filespace's
// snapshots as the snapshot records of the hub's store (the version-10 store of HubKeyStore.h, or
// the version-3 one of HubKeyStoreV3.h), written and read as the product's SnapshotConfig does, so
// that clients pull them. CREATE_SNAPSHOT_REQUEST stores the next record (the id counter of the
// store: the first is 1, and an id is never handed out twice), state 1 (valid), the hub's current
// time as its version vector, the creation time now and the nil schedule id;
// DELETE_SNAPSHOT_REQUEST removes the record, after which its id is unknown;
// LIST_SNAPSHOTS_REQUEST changes nothing. Every answer is the whole list in id order.
// A request without the payload or its type, a creation without a name and a deletion without a
// known id are answered with type 4 and change nothing. From filespace version 7 on the creation
// also copies, in the transaction that stores the record, every live record of key space 1 under
// its snapshot key in key space 62 (SnapshotKeyWrap), so that clients read the snapshot through
// their snapshot stage; the deletion removes the record and the copies in one transaction.
// Operations: the request types' names
// ("unknown" without the payload or its type).

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/VersionVector.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/SnapshotInfo.h"
#include "Support/Hub/HubServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace HubTest {

inline constexpr const char* SnapshotServiceName = "SnapshotService";

struct HubSnapshot
{
    std::uint32_t id = 0;
    // 1 valid.
    std::uint32_t state = 1;
    std::string name;
    VersionVector version;
    // Nanoseconds since the Unix epoch.
    std::uint64_t creationTime = 0;
};

// Runs the work on the hub's store, handing it the store's tuple interface and the hub's current
// time, as one step of the store that no write interleaves with; returns what the work returns.
// Called from actors and from the test's thread.
using HubSnapshotRecordStep = std::function<SnapshotList(
    const std::function<SnapshotList(TupleKeyStore&, const VersionVector&)>& work)>;

// The snapshots of one hub, kept in its store and so across a restart of its services (and of
// the hub, where the store is kept in a folder). Thread-safe: each call is one step of the store.
class HubSnapshotTable
{
public:
    // Over the snapshot records of the hub's store, in the stored form of the filespace version.
    HubSnapshotTable(HubSnapshotRecordStep records, FilespaceVersion version,
                     std::function<std::uint64_t()> nowNanoseconds);

    // Stores the next snapshot; returns the list.
    std::vector<HubSnapshot> Create(const std::string& name);
    // Removes the snapshot's record and returns the list; throws InvalidArgumentException,
    // changing nothing, for an id the store does not hold.
    std::vector<HubSnapshot> Delete(std::uint32_t id);
    // In id order.
    std::vector<HubSnapshot> List() const;

private:
    std::function<std::uint64_t()> m_nowNanoseconds;
    HubSnapshotRecordStep m_records;
    FilespaceVersion m_version;
};

class HubSnapshotService : public StandInService
{
public:
    HubSnapshotService(HubServiceContext context, std::shared_ptr<HubSnapshotTable> snapshots);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;

private:
    std::shared_ptr<HubSnapshotTable> m_snapshots;
};

} // namespace HubTest
