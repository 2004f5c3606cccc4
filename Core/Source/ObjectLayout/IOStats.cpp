/*
 * Maps a counter type number to the total it belongs to, so a caller can add to a sum without
 * naming its field. The pointers lead into the object itself and are valid only as long as it
 * lives.
 */
#include "ObjectLayout/IOStats.h"

std::uint64_t* IOStats::FieldOf(Type type)
{
    switch (type)
    {
    case 0:
        return &objectBytesWritten;
    case 1:
        return &objectsWritten;
    case 2:
        return &objectBytesRead;
    case 3:
        return &objectsRead;
    case 4:
        return &type4;
    case 5:
        return &type5;
    case 6:
        return &type6;
    case 7:
        return &externalBytesRead;
    case 8:
        return &externalReads;
    case 9:
        return &remoteCacheObjectReads;
    case 10:
        return &remoteCacheObjectBytes;
    case 11:
        return &remoteCacheObjectHits;
    case 12:
        return &remoteCacheObjectMisses;
    case 13:
        return &remoteCacheExternalReads;
    case 14:
        return &remoteCacheExternalBytes;
    case 15:
        return &remoteCacheExternalHits;
    case 16:
        return &remoteCacheExternalMisses;
    default:
        return nullptr;
    }
}

// Just six types have a separate HTTP total: type 7 gives httpBytesRead here and externalBytesRead
// from FieldOf, while type 2 gives null here. Check for null before adding.
std::uint64_t* IOStats::SubTypeFieldOf(Type type)
{
    switch (type)
    {
    case 7:
        return &httpBytesRead;
    case 8:
        return &httpReads;
    case 13:
        return &remoteCacheHttpReads;
    case 14:
        return &remoteCacheHttpBytes;
    case 15:
        return &remoteCacheHttpHits;
    case 16:
        return &remoteCacheHttpMisses;
    default:
        return nullptr;
    }
}
