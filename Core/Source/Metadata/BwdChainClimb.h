#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"

#include <algorithm>
#include <vector>

namespace BwdChainClimb {

// Climbs from start towards the filespace root, one backward record a level, until the root or
// until visit returns false. read(current, &parent) reads current's record (returning false when
// there is none); visit(current, parent) sees the record just read.
//
// Throws InvalidKeyException "Invalid key." when start has no record, "Invalid key Inconsistent
// PATH_BWD keyspace chain" when a record further up is missing. Damaged records can point back at
// an entry already passed; that is the same inconsistency and ends the climb, where following
// the records would never end.
template <typename Read, typename Visit>
void Climb(const FileId& start, Read&& read, Visit&& visit)
{
    std::vector<FileId> passed;
    FileId current = start;
    FileId previous;
    while (!current.IsRoot())
    {
        FileId parent;
        if (std::find(passed.begin(), passed.end(), current) != passed.end() ||
            !read(current, &parent))
        {
            if (passed.empty())
            {
                THROW_EXCEPTION(InvalidKeyException(), start, parent);
            }
            THROW_EXCEPTION(InvalidKeyException("Invalid key Inconsistent PATH_BWD keyspace chain"),
                            start, current, previous);
        }
        if (!visit(current, parent))
        {
            return;
        }
        passed.push_back(current);
        previous = current;
        current = parent;
    }
}

} // namespace BwdChainClimb
