#pragma once

// Test support for the snapshot stage: keys written out in the snapshot key layout by hand, a
// stage iterator over a list of records with a chosen tag, a snapshot configuration double, and
// a lower stage double that offers every interface the snapshot stage forwards to and records
// what reaches it.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/SnapshotManager/SnapshotConfigBase.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/StageIterator.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/MetaStoreUpdater.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StagePrefetchControl.h"
#include "MetaStore/Common/StageProcControl.h"
#include "MetaStore/Common/StageStaleMetaListener.h"
#include "MetaStore/Common/StageStoredProc.h"
#include "MetaStore/Common/StageUpgradeProcedure.h"
#include "MetaStore/MetaStoreSnapshot/MetaStoreSnapshot.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SnapshotStageTest {

// The App key ("text").
inline BoxedKey Plain(const std::string& text)
{
    return BoxedKey(KeySpaces::App, MakeTuple(text));
}

// The copy of Plain(text) in the snapshot: (space, uint32 snapshot, sub-tuple (1, "text")).
inline BoxedKey Snap(std::uint32_t snapshot, const std::string& text,
                     KeySpace space = KeySpaces::SnapView)
{
    return BoxedKey(space, MakeTuple(snapshot, Plain(text).GetBoxedKey()));
}

inline BoxedRange Span(BoxedKey begin, BoxedKey end)
{
    return BoxedRange(std::move(begin), std::move(end));
}

// A continuation key: the key's whole boxed tuple.
inline Tuple Cursor(const ConstBoxedKey& key)
{
    Tuple cursor;
    cursor.Assign(key.GetBoxedKey());
    return cursor;
}

inline BoxedKeyValue Record(BoxedKey key, const std::string& value = "v")
{
    return BoxedKeyValue(std::move(key), BoxedValue::FromValue(MakeTuple(value)));
}

// The key texts of an iterator's records from its current position on: "a" for Plain("a"), the
// tuple text form for any other key.
inline std::vector<std::string> KeyTexts(StageIterator& records)
{
    std::vector<std::string> texts;
    for (; records.IsValid(); records.MoveNext())
    {
        const ConstBoxedKey key = records.GetKey();
        texts.push_back(key.GetSpace() == KeySpaces::App ? key.GetKey().Get(0).TextAsString()
                                                         : key.ToString());
    }
    return texts;
}

// A forward stage iterator over fixed records, reporting the given tag.
class TaggedRecords final : public StageIterator
{
public:
    TaggedRecords(std::vector<BoxedKeyValue> records, std::int32_t tag)
        : records(std::move(records))
        , tag(tag)
    {}

    bool IsValid() const override { return position < records.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstBoxedKey GetKey() const override { return records.at(position).key; }
    ConstBoxedValue GetValue() const override { return records.at(position).value; }
    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }
    std::int32_t GetTag() const override { return tag; }
    void SetBypassed(bool) override {}

private:
    std::vector<BoxedKeyValue> records;
    std::size_t position = 0;
    std::int32_t tag;
};

// A snapshot configuration whose only working operation is the listing, which a test defines.
class SnapshotListingDouble : public SnapshotConfigBase
{
public:
    SnapshotInfo CreateSnapshot(const std::string&, const VersionVector&, std::uint64_t,
                                const boost::uuids::uuid&) override
    {
        THROW_EXCEPTION(NotImplementedException("not used by the snapshot stage"));
    }
    void UpdateSnapshot(const SnapshotInfo&) override
    {
        THROW_EXCEPTION(NotImplementedException("not used by the snapshot stage"));
    }
    void DeleteSnapshot(std::uint32_t) override
    {
        THROW_EXCEPTION(NotImplementedException("not used by the snapshot stage"));
    }
    std::uint32_t GetNextSnapshotId() override
    {
        THROW_EXCEPTION(NotImplementedException("not used by the snapshot stage"));
    }
};

// Answers the listings it is given, in turn (the last one again once they run out), and counts
// them.
class ListedSnapshots final : public SnapshotListingDouble
{
public:
    explicit ListedSnapshots(std::vector<SnapshotList> listings, int* listCount = nullptr)
        : listings(std::move(listings))
        , listCount(listCount)
    {}

    SnapshotList ListSnapshots() override
    {
        if (listCount != nullptr)
        {
            ++*listCount;
        }
        const SnapshotList answer = listings.at(next);
        if (next + 1 < listings.size())
        {
            ++next;
        }
        return answer;
    }

private:
    std::vector<SnapshotList> listings;
    std::size_t next = 0;
    int* listCount;
};

inline SnapshotInfo Snapshot(std::uint32_t id, std::uint64_t hubCounter,
                             SnapshotState state = SnapshotState::Valid)
{
    SnapshotInfo info;
    info.id = id;
    info.state = state;
    info.name = "s" + std::to_string(id);
    info.version = VersionVector{Version(0, hubCounter), Version(5, 1)};
    return info;
}

// A stage below the snapshot stage that serves reads from a sorted list of records (both range
// bounds included) and records every call that reaches it.
class RecordingLowerStage final : public MetaStoreStage,
                                  public StageAccessor,
                                  public MetaStoreUpdater,
                                  public StageIndexControl,
                                  public StageStoredProc,
                                  public StageProcControl,
                                  public StageUpgradeProcedure,
                                  public StagePrefetchControl,
                                  public StageStaleMetaListener
{
public:
    RecordingLowerStage()
        : MetaStoreStage(Logger("SnapshotTest"), "Lower", 0)
    {}

    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override
    {
        queries.push_back(query);
        std::vector<BoxedKeyValue> inRange;
        for (const BoxedKeyValue& record : records)
        {
            if (record.key >= query.range.begin && record.key <= query.range.end)
            {
                inRange.push_back(record);
            }
        }
        auto iterator = std::make_unique<TaggedRecords>(std::move(inRange), -1);
        lastIterator = iterator.get();
        return iterator;
    }
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery& query) override
    {
        queries.push_back(query);
        return nullptr;
    }

    void PrepareUpdates(const std::vector<MetaStoreUpdates*>&) override { ++prepared; }
    void CommitUpdates(const std::vector<MetaStoreUpdates*>&) override { ++committed; }
    void Flush() override { ++flushed; }

    void RegisterIndex(const StageIndexBuilder& index) override { indexes.push_back(index); }
    bool IsIndexedRange(const BoxedRange& range) override { return range == indexedRange; }

    StageProcResult InvokeProc(const ProcParams&, ProcOrigin) override { return procAnswer(); }
    void RegisterProcedure(const std::string& name, const StageProcDefinition& body) override
    {
        procedures[name] = body;
    }

    void DropKeys(const StageQuery& query) override { dropped.push_back(query); }

    void RegisterRequestBuilder(StageRequestBuilder builder) override
    {
        requestBuilder = std::move(builder);
    }
    void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher) override
    {
        prefetchers.push_back(std::move(prefetcher));
    }
    std::unique_ptr<StagePrefetcherContext> GetPrefetcherContext() override
    {
        return std::move(context);
    }

    void OnStaleMetadata() override { ++staleNotices; }

    std::vector<BoxedKeyValue> records;
    std::vector<StageQuery> queries;
    StageIterator* lastIterator = nullptr;
    int prepared = 0;
    int committed = 0;
    int flushed = 0;
    std::vector<StageIndexBuilder> indexes;
    BoxedRange indexedRange;
    std::function<StageProcResult()> procAnswer = [] { return StageProcResult(); };
    std::map<std::string, StageProcDefinition> procedures;
    std::vector<StageQuery> dropped;
    StageRequestBuilder requestBuilder;
    std::vector<std::unique_ptr<StageCachePrefetcher>> prefetchers;
    std::unique_ptr<StagePrefetcherContext> context;
    int staleNotices = 0;
};

// A snapshot stage of type Stage over a RecordingLowerStage (or over nothing), linked and opened.
template <typename Stage>
struct StageOverLower
{
    explicit StageOverLower(std::vector<SnapshotList> listings = {SnapshotList()},
                            MetaStoreSnapshotParams params = {}, bool withLower = true)
        : lower(withLower ? std::make_unique<RecordingLowerStage>() : nullptr)
        , stage(Logger("SnapshotTest"),
                std::make_unique<ListedSnapshots>(std::move(listings), &listCount), params)
    {
        stage.Link(nullptr, nullptr, lower.get(), nullptr);
        if (lower)
        {
            lower->Link(nullptr, &stage, nullptr, nullptr);
        }
        stage.Open();
    }

    ~StageOverLower()
    {
        stage.Unlink();
        if (lower)
        {
            lower->Unlink();
        }
    }

    int listCount = 0;
    std::unique_ptr<RecordingLowerStage> lower;
    Stage stage;
};

// A snapshot handler that writes "id:state:exists" for every event.
class SnapshotEventJournal final : public EventHandlerBase<SnapshotObservable::SnapshotEntry>
{
public:
    explicit SnapshotEventJournal(std::vector<std::string>* journal, int identity = 0)
        : journal(journal)
        , identity(identity)
    {}

    void Handle(SnapshotObservable::SnapshotEntry entry) override
    {
        journal->push_back(std::to_string(entry.id) + ":" +
                           std::to_string(static_cast<int>(entry.state)) + ":" +
                           (entry.synced ? "exists" : "gone"));
    }
    bool IsEqual(const EventHandlerBase<SnapshotObservable::SnapshotEntry>& other) const override
    {
        const auto* same = dynamic_cast<const SnapshotEventJournal*>(&other);
        return same != nullptr && same->identity == identity;
    }

private:
    std::vector<std::string>* journal;
    int identity;
};

} // namespace SnapshotStageTest
