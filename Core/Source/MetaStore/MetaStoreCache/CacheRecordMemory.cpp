/*
 * Keeps and finds answers by the bytes of their boxed key, with one stamp governing the whole map:
 * Keep empties it when the stamp changes, while Find only compares stamps and leaves an outdated
 * entry where it is.
 */
#include "MetaStore/MetaStoreCache/CacheRecordMemory.h"

#include "MetaStore/MetaStoreCache/CacheRecords.h"

std::shared_ptr<const StagePersistentIterator> CacheRecordMemory::Find(const ConstBoxedKey& key,
                                                                       std::uint64_t stamp) const
{
    const auto found = answers.find(*BoxedBytesOf(key));
    if (found == answers.end() || found->second.stamp != stamp)
    {
        return nullptr;
    }
    return found->second.record;
}

void CacheRecordMemory::Keep(const ConstBoxedKey& key, std::uint64_t stamp,
                             std::shared_ptr<const StagePersistentIterator> answer)
{
    if (stamp != keptStamp)
    {
        // Stamps only move on: an answer kept under an older one can never be given again.
        answers.clear();
        keptStamp = stamp;
    }
    const std::string_view bytes = *BoxedBytesOf(key);
    auto found = answers.find(bytes);
    if (found != answers.end())
    {
        found->second = Answer{stamp, std::move(answer)};
        return;
    }
    // Replacing a kept key never gets here; a new key at 4096 entries empties the map and becomes
    // its only entry.
    if (answers.size() >= Capacity)
    {
        answers.clear();
    }
    answers.emplace(std::string(bytes), Answer{stamp, std::move(answer)});
}
