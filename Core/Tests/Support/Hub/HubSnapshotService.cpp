#include "Support/Hub/HubSnapshotService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/SnapshotManager/SnapshotConfig.h"
#include "KeyStore/SnapshotService/SnapshotMessages.h"
#include "KeyStore/SnapshotService/SnapshotRequest.pb.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreWriteBatch.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"
#include "Support/Hub/HubLiveRecords.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace HubTest {

namespace {

std::vector<HubSnapshot> FromRecords(const SnapshotList& records)
{
    std::vector<HubSnapshot> snapshots;
    for (const SnapshotInfo& record : records)
    {
        snapshots.push_back(HubSnapshot{record.id, static_cast<std::uint32_t>(record.state),
                                        record.name, record.version, record.creationTime});
    }
    return snapshots;
}

// Snapshot data of filespaces from version 7 on: the records of key space 1 copied under their
// snapshot keys in key space 62, which the clients' snapshot stages read.
bool KeepsSnapshotCopies(FilespaceVersion version)
{
    return version >= FilespaceVersion(7);
}

StageAccessor& HubAccessor(TupleKeyStore& store)
{
    auto* metaStore = dynamic_cast<MetaStore*>(&store);
    StageAccessor* accessor =
        metaStore != nullptr ? metaStore->FindStage<StageAccessor>() : nullptr;
    if (accessor == nullptr)
    {
        throw std::logic_error("the hub's snapshot copies need its metadata store");
    }
    return *accessor;
}

// The hub's store as the snapshot records see it: its live records only, and commits that also
// carry `extra`'s updates, so that the snapshot record and its copies are one transaction, as a
// client sees them.
class AddingStore final : public TupleKeyStore
{
public:
    explicit AddingStore(TupleKeyStore& store, std::function<void(MetaStoreUpdates&)> extra = {})
        : store(store)
        , extra(std::move(extra))
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        auto* updates = dynamic_cast<MetaStoreWriteBatch*>(batch.get());
        if (updates == nullptr)
        {
            throw std::logic_error("the hub's snapshot copies need its metadata store's batches");
        }
        MetaStoreUpdates taken;
        updates->SwapUpdates(taken);
        if (extra)
        {
            extra(taken);
        }
        PublishToNodes(taken);
        updates->SwapUpdates(taken);
        store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return std::make_unique<LiveRecordIterator>(store.GetIterator(query));
    }
    void Flush() override { store.Flush(); }

private:
    // Nodes pull the hub's records by the hub version they were stamped with, and a record that
    // is simply erased never reaches a node that holds it: the hub stamps only the sets it takes
    // from a node, and a removed snapshot would stay listed (and mounted) everywhere. So the set
    // goes in as a node's would, its removed records as tombstones. The copies stay plain
    // deletes: they are no records of key space 1, which nodes read from the hub on demand.
    static void PublishToNodes(MetaStoreUpdates& updates)
    {
        updates.SetOrigin(MetaStoreUpdates::UpdateOrigin::RemoteTime);
        for (MetaStoreUpdate& update : updates)
        {
            if (update.kind != MetaStoreUpdate::UpdateKind::Delete ||
                update.key.GetSpace() != KeySpaces::App)
            {
                continue;
            }
            BoxedValue tombstone = BoxedValue::FromValue(Tuple());
            tombstone.SetState(ConstBoxedValue::DeletedState);
            update.kind = MetaStoreUpdate::UpdateKind::Put;
            update.value = std::move(tombstone);
        }
    }

    TupleKeyStore& store;
    std::function<void(MetaStoreUpdates&)> extra;
};

// Puts a copy of every live record of key space 1 under its key in the snapshot.
void AddSnapshotCopies(TupleKeyStore& store, std::uint32_t snapshotId, MetaStoreUpdates& updates)
{
    for (auto record = store.GetIterator(KeyRangeQuery(
             TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max()))));
         record->IsValid(); record->MoveNext())
    {
        const BoxedKey plain(KeySpaces::App, record->GetKey());
        updates.AddPut(SnapshotKeyWrap::Wrap(snapshotId, plain),
                       BoxedValue::FromValue(record->GetValue()));
    }
}

// Deletes every copy the snapshot holds.
void DeleteSnapshotCopies(TupleKeyStore& store, std::uint32_t snapshotId, MetaStoreUpdates& updates)
{
    const StageQuery copies(
        SnapshotKeyWrap::WrapRange(snapshotId, BoxedRange::ForKeySpace(KeySpaces::App)));
    std::vector<BoxedKey> keys;
    for (auto record = HubAccessor(store).GetIterator(copies); record->IsValid();
         record->MoveNext())
    {
        keys.emplace_back(record->GetKey());
    }
    for (BoxedKey& key : keys)
    {
        updates.AddDelete(std::move(key));
    }
}

} // namespace

HubSnapshotTable::HubSnapshotTable(HubSnapshotRecordStep records, FilespaceVersion version,
                                   std::function<std::uint64_t()> nowNanoseconds)
    : m_nowNanoseconds(std::move(nowNanoseconds))
    , m_records(std::move(records))
    , m_version(version)
{}

std::vector<HubSnapshot> HubSnapshotTable::Create(const std::string& name)
{
    const FilespaceVersion version = m_version;
    const std::uint64_t creationTime = m_nowNanoseconds();
    return FromRecords(
        m_records([version, name, creationTime](TupleKeyStore& store, const VersionVector& now) {
            if (!KeepsSnapshotCopies(version))
            {
                SnapshotConfig snapshots(&store, version);
                snapshots.CreateSnapshot(name, now, creationTime, boost::uuids::uuid{});
                return snapshots.ListSnapshots();
            }
            // One step of the store: the id read here is the one the creation takes. Only live
            // records are copied: a tombstone's copy would show a removed file in the snapshot.
            AddingStore live(store);
            const std::uint32_t id = SnapshotConfig(&live, version).GetNextSnapshotId();
            AddingStore adding(store, [&live, id](MetaStoreUpdates& updates) {
                AddSnapshotCopies(live, id, updates);
            });
            SnapshotConfig snapshots(&adding, version);
            snapshots.CreateSnapshot(name, now, creationTime, boost::uuids::uuid{});
            return snapshots.ListSnapshots();
        }));
}

std::vector<HubSnapshot> HubSnapshotTable::Delete(std::uint32_t id)
{
    const FilespaceVersion version = m_version;
    return FromRecords(m_records([version, id](TupleKeyStore& store, const VersionVector&) {
        AddingStore live(store);
        SnapshotConfig snapshots(KeepsSnapshotCopies(version) ? &live : &store, version);
        const SnapshotList before = snapshots.ListSnapshots();
        if (std::none_of(before.begin(), before.end(),
                         [id](const SnapshotInfo& info) { return info.id == id; }))
        {
            THROW_EXCEPTION(InvalidArgumentException("No snapshot " + std::to_string(id)));
        }
        if (!KeepsSnapshotCopies(version))
        {
            snapshots.DeleteSnapshot(id);
            return snapshots.ListSnapshots();
        }
        AddingStore adding(store, [&store, id](MetaStoreUpdates& updates) {
            DeleteSnapshotCopies(store, id, updates);
        });
        SnapshotConfig(&adding, version).DeleteSnapshot(id);
        return snapshots.ListSnapshots();
    }));
}

std::vector<HubSnapshot> HubSnapshotTable::List() const
{
    const FilespaceVersion version = m_version;
    return FromRecords(m_records([version](TupleKeyStore& store, const VersionVector&) {
        AddingStore live(store);
        return SnapshotConfig(KeepsSnapshotCopies(version) ? &live : &store, version)
            .ListSnapshots();
    }));
}

HubSnapshotService::HubSnapshotService(HubServiceContext context,
                                       std::shared_ptr<HubSnapshotTable> snapshots)
    : StandInService(SnapshotServiceName, std::move(context))
    , m_snapshots(std::move(snapshots))
{
    RegisterSnapshotMessages();
}

std::string HubSnapshotService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(snapshot_request) ||
        !envelope.GetExtension(snapshot_request).has_request_type())
    {
        return "unknown";
    }
    return SnapshotRequestMsg::RequestType_Name(
        envelope.GetExtension(snapshot_request).request_type());
}

void HubSnapshotService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    // A type the runtime did not know stays among the unknown fields: the field is absent.
    if (!envelope.HasExtension(snapshot_request) ||
        !envelope.GetExtension(snapshot_request).has_request_type())
    {
        THROW_EXCEPTION(InvalidArgumentException("No snapshot request type in the call"));
    }
    const SnapshotRequestMsg& asked = envelope.GetExtension(snapshot_request);
    std::vector<HubSnapshot> snapshots;
    switch (asked.request_type())
    {
    case SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST:
        if (!asked.has_name())
        {
            THROW_EXCEPTION(InvalidArgumentException("A snapshot creation needs a name"));
        }
        snapshots = m_snapshots->Create(asked.name());
        break;
    case SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST:
        if (!asked.has_snapshot_id())
        {
            THROW_EXCEPTION(InvalidArgumentException("A snapshot deletion needs a snapshot id"));
        }
        snapshots = m_snapshots->Delete(asked.snapshot_id());
        break;
    case SnapshotRequestMsg::LIST_SNAPSHOTS_REQUEST:
        snapshots = m_snapshots->List();
        break;
    }
    auto response = std::make_unique<ResponseMessage>();
    SnapshotResponseMsg& answer = *response->GetContent().MutableExtension(snapshot_response);
    for (const HubSnapshot& snapshot : snapshots)
    {
        SnapshotMsg& listed = *answer.add_snapshots();
        listed.set_id(snapshot.id);
        listed.set_state(snapshot.state);
        listed.set_name(snapshot.name);
        MutableBuffer version(snapshot.version.SerializedSize());
        snapshot.version.Serialize(version, 0);
        listed.set_version(version.GetData(), version.GetSize());
        listed.set_creation_time(snapshot.creationTime);
    }
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
