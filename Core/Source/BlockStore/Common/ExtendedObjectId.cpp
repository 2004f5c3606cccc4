/*
 * Turns an identity into text for streams and strings; ToString and the stream operator both go
 * through Print, so the two forms cannot drift apart.
 */
#include "BlockStore/Common/ExtendedObjectId.h"

#include <ostream>
#include <sstream>

void ExtendedObjectId::Print(std::ostream& stream) const
{
    stream << '(' << fileId;
    if (snapshotId != LiveSnapshotId)
    {
        stream << ", snap" << snapshotId;
    }
    stream << ')';
}

std::string ExtendedObjectId::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

std::ostream& operator<<(std::ostream& stream, const ExtendedObjectId& id)
{
    id.Print(stream);
    return stream;
}
