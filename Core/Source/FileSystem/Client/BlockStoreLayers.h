#pragma once

#include "Actors/ActorRef.h"

#include <array>
#include <cstddef>

// The positions of the block-store chain of a filespace, bottom to top. Each stage is wired over
// the nearest stage present beneath it, so a missing stage is skipped.
enum class BlockStoreLayer : std::size_t
{
    ObjectStore = 0,
    ObjectScheduler = 1,
    LogStore = 2,
    DataCache = 3,
    CryptoStore = 4,
    Compressor = 5,
    FileStore = 6,
};

// The filespace client's references to the actors of its block-store chain, one per position; a
// position may be empty. Not thread-safe: the client's start and stop use it on one thread.
class BlockStoreLayers
{
public:
    static constexpr std::size_t Count = 7;

    // Replaces the reference at the position (empty clears it). Throws InvalidArgumentException
    // for a position outside the table.
    void Set(BlockStoreLayer position, ActorRef actor);
    // The reference at the position, empty when none. Throws as Set.
    const ActorRef& Get(BlockStoreLayer position) const;
    // The nearest non-empty reference strictly below the position, or empty when there is none
    // (always for the object store). Throws as Set.
    ActorRef FindLowerBlockStore(BlockStoreLayer position) const;

private:
    static std::size_t Index(BlockStoreLayer position);

    std::array<ActorRef, Count> layers;
};
