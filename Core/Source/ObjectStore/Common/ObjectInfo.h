#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What a store knows of one object: its full key (prefix included), its time stamp and its
// length.
struct ObjectInfo
{
    std::string key;
    std::chrono::system_clock::time_point lastModified;
    std::uint64_t size = 0;

    friend bool operator==(const ObjectInfo&, const ObjectInfo&) = default;
};

// The paging state of one listing, owned by the caller: repeat ListObjects with the same context
// while `truncated` is set.
struct ListObjectsContext
{
    // Set when the call ended because its page was full; cleared at the listing's end.
    bool truncated = false;
    // Empty on the first call; after a full page the key where the listing continues.
    std::string marker;
};
