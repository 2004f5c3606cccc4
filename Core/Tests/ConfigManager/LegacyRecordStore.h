#pragma once

// A filespace's shared key store for the legacy configuration record's tests: a real in-memory
// tuple store served by an actor of a real actor system, which counts the batches committed to
// it. Tests call the record from their own thread, which blocks on each store call.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/FileSystemConfig.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ConfigManagerTest {

class LegacyStoreActor final : public CallableActor<TupleKeyStore>
{
public:
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        ++commits;
        store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return store.GetIterator(query);
    }
    void Flush() override {}

    TupleMemKeyStore store;
    std::atomic<int> commits{0};
};

class LegacyRecordStore
{
public:
    LegacyRecordStore()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        ref = system.CreateActorOf(system.GetDefaultDispatcher(), "SharedKeyStore", [this] {
            auto actor = std::make_unique<LegacyStoreActor>();
            served = actor.get();
            return actor;
        });
    }

    // The stored value of a key, as its encoded bytes; nothing when the key does not exist.
    std::optional<std::string> Raw(const Tuple& key) const
    {
        const auto iterator = served->store.GetIterator(MakeSingleKeyQuery(key));
        if (!iterator->IsValid())
        {
            return std::nullopt;
        }
        const ConstTuple value = iterator->GetValue();
        return std::string(value.GetData(), value.GetSize());
    }

    // Every record as "key=value bytes", in key order.
    std::vector<std::string> Dump() const
    {
        std::vector<std::string> records;
        const auto iterator = served->store.GetIterator(KeyRangeQuery(TupleRange()));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const ConstTuple value = iterator->GetValue();
            records.push_back(iterator->GetKey().ToString() + "=" +
                              std::string(value.GetData(), value.GetSize()));
        }
        return records;
    }

    // Writes a record as another client would.
    void Put(const Tuple& key, const Tuple& value)
    {
        const auto batch = served->store.CreateWriteBatch();
        batch->Put(key, value);
        served->store.Commit(batch);
    }

    int Commits() const { return served->commits.load(); }

    ActorSystem system;
    ActorRef ref;
    LegacyStoreActor* served = nullptr;
};

} // namespace ConfigManagerTest
