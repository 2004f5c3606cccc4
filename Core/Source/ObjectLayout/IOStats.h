#pragma once

#include <cstdint>

// The IO statistics of a filespace summed over every node's stored counters: what the log stores
// moved to and from the object store. Counter types are one byte in the stored keys; an optional
// one-byte subtype (only 0 exists) separates the reads of files reached by HTTP. A plain value,
// all counters 0 at construction.
struct IOStats
{
    using Type = std::uint8_t;
    using SubType = std::uint8_t;

    // The largest counter type that exists; stored records of higher types are skipped.
    static constexpr Type MaxType = 16;

    // Fields in their stored order: the totals of types 0, 1, 4, 5, 6, 3, 2, 9, 10, 11, 12, 8, 7,
    // 13, 14, 15, 16 without subtype, then the subtype-0 totals of types 8, 7, 13, 14, 15, 16.
    std::uint64_t objectBytesWritten = 0; // type 0
    std::uint64_t objectsWritten = 0;     // type 1
    std::uint64_t type4 = 0;              // types 4 to 6 are kept and summed, never counted
    std::uint64_t type5 = 0;
    std::uint64_t type6 = 0;
    std::uint64_t objectsRead = 0;               // type 3: direct object reads
    std::uint64_t objectBytesRead = 0;           // type 2
    std::uint64_t remoteCacheObjectReads = 0;    // type 9: object reads through the remote cache
    std::uint64_t remoteCacheObjectBytes = 0;    // type 10
    std::uint64_t remoteCacheObjectHits = 0;     // type 11
    std::uint64_t remoteCacheObjectMisses = 0;   // type 12
    std::uint64_t externalReads = 0;             // type 8: direct reads of single-object files
    std::uint64_t externalBytesRead = 0;         // type 7
    std::uint64_t remoteCacheExternalReads = 0;  // type 13
    std::uint64_t remoteCacheExternalBytes = 0;  // type 14
    std::uint64_t remoteCacheExternalHits = 0;   // type 15
    std::uint64_t remoteCacheExternalMisses = 0; // type 16
    std::uint64_t httpReads = 0;                 // type 8, subtype 0: direct reads of HTTP files
    std::uint64_t httpBytesRead = 0;             // type 7, subtype 0
    std::uint64_t remoteCacheHttpReads = 0;      // type 13, subtype 0
    std::uint64_t remoteCacheHttpBytes = 0;      // type 14, subtype 0
    std::uint64_t remoteCacheHttpHits = 0;       // type 15, subtype 0
    std::uint64_t remoteCacheHttpMisses = 0;     // type 16, subtype 0

    // The field of a counter type without subtype; null for a type above MaxType.
    std::uint64_t* FieldOf(Type type);
    // The field of a counter type with subtype 0; null for a type that has none.
    std::uint64_t* SubTypeFieldOf(Type type);

    friend bool operator==(const IOStats&, const IOStats&) = default;
};
