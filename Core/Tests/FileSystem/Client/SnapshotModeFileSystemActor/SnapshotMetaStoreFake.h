#pragma once

// A metadata store for the snapshot-mode actor's tests: it serves what that actor registers
// (snapshot handlers, stored procedures, request builders and prefetchers), writes each call to
// the shared log as "MetaStore.<operation>" with the priority it is served at, answers a snapshot
// registration with `snapshots`, and fires its registered handlers when the test says so.

#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "Support/FileSystem/CallLog.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class SnapshotMetaStoreFake final
    : public CallableActor<SnapshotObservable, MetaStoreProcControl, MetaStoreCacheControl>
{
public:
    explicit SnapshotMetaStoreFake(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        Record("RegisterSnapshotHandler");
        handlers.push_back(std::move(handler));
        return snapshots;
    }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        Record("DeregisterSnapshotHandler");
        std::erase_if(handlers,
                      [&](const auto& registered) { return registered->IsEqual(*handler); });
    }

    void RegisterProcedure(const std::string& name, const MetaStoreProcDefinition&) override
    {
        Record("RegisterProcedure(" + name + ")");
    }
    void RegisterProcedure(const std::string& name, MetaStoreProcDefinition&&) override
    {
        Record("RegisterProcedure(" + name + ")");
    }

    void RegisterRequestBuilder(RequestBuilder) override { Record("RegisterRequestBuilder"); }
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher>) override
    {
        Record("RegisterCachePrefetcher");
    }
    void SetOfflineMode(bool) override { Record("SetOfflineMode"); }
    void SetEvictorEnabled(bool) override { Record("SetEvictorEnabled"); }
    void DropCache() override { Record("DropCache"); }
    void PinRanges(const std::vector<TupleRange>&, MetaStorePinType) override
    {
        Record("PinRanges");
    }
    void UnpinRanges(const std::vector<TupleRange>&) override { Record("UnpinRanges"); }
    std::uint64_t GetPinnedRangesCount() const override { return 0; }
    void FetchRange(const TupleRange&) override { Record("FetchRange"); }

    // Hands the entry to every registered handler, as the store does for a change of a snapshot.
    // The handlers only send a message: the test runs the actors afterwards.
    void Fire(const SnapshotEntry& entry)
    {
        for (const auto& handler : handlers)
        {
            handler->Handle(entry);
        }
    }

    // What a registration answers.
    SnapshotEntries snapshots;
    std::vector<std::shared_ptr<SnapshotHandler>> handlers;

private:
    void Record(const std::string& call) const
    {
        log->Record("MetaStore." + call, GetCurrentPriority());
    }

    std::shared_ptr<CallLog> log;
};
