#pragma once

// The stand-in hub's snapshot service, "SnapshotService" (extension 102): the filespace's
// snapshots as a list in memory, or as the snapshot records of the hub's store where the hub
// keeps them there (a version-3 filespace: HubKeyStoreV3.h), written and read as the product's
// SnapshotConfig does, so that clients pull them. CREATE_SNAPSHOT_REQUEST adds one with the next
// id (the first is 1), state 1 (valid), the hub's current time as its version vector, the creation
// time now and the nil schedule id; DELETE_SNAPSHOT_REQUEST sets the snapshot's state to 3
// (deleted) in the list in memory, again for one deleted already, and removes the record from the
// store, after which its id is unknown; LIST_SNAPSHOTS_REQUEST changes nothing. Every answer is the whole list in id order.
// A request without the payload or its type, a creation without a name and a deletion without a
// known id are answered with type 4 and change nothing. Operations: the request types' names
// ("unknown" without the payload or its type).

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/VersionVector.h"
#include "MetaStore/Common/SnapshotInfo.h"
#include "MetaStore/Common/TupleKeyStore.h"
#include "Support/Hub/HubServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace HubTest {

inline constexpr const char* SnapshotServiceName = "SnapshotService";

struct HubSnapshot
{
    std::uint32_t id = 0;
    // 1 valid, 3 deleted.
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

// The snapshots of one hub, kept across a restart of its services. Thread-safe.
class HubSnapshotTable
{
public:
    // currentTime: the hub's current time, which a new snapshot takes as its version vector;
    // nowNanoseconds: the creation time.
    HubSnapshotTable(std::function<VersionVector()> currentTime,
                     std::function<std::uint64_t()> nowNanoseconds);
    // Over the snapshot records of the hub's store, in the stored form of the filespace version.
    HubSnapshotTable(HubSnapshotRecordStep records, FilespaceVersion version,
                     std::function<std::uint64_t()> nowNanoseconds);

    // Appends the snapshot; returns the list.
    std::vector<HubSnapshot> Create(const std::string& name);
    // Marks the snapshot deleted (over the store: removes its record) and returns the list;
    // throws InvalidArgumentException, changing nothing, for an id the list does not hold.
    std::vector<HubSnapshot> Delete(std::uint32_t id);
    // In id order.
    std::vector<HubSnapshot> List() const;

private:
    std::vector<HubSnapshot> ListRecords() const;

    std::function<VersionVector()> m_currentTime;
    std::function<std::uint64_t()> m_nowNanoseconds;
    HubSnapshotRecordStep m_records;
    FilespaceVersion m_version;
    mutable std::mutex m_mutex;
    // Ids ascend with the position: an id is never reused.
    std::vector<HubSnapshot> m_snapshots;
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
