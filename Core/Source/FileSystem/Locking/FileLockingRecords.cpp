/*
 * Formats lock and unlock requests as text on the caller's stream, so number flags already set
 * there, such as hex, also shape the offsets and lengths.
 */
#include "FileSystem/Locking/FileLockingRecords.h"

#include <ostream>

std::ostream& operator<<(std::ostream& stream, const LockFileParams& params)
{
    return stream << params.handle << " Offset: " << params.offset << " Length: " << params.length
                  << " WaitType: "
                  << (params.waitType == LockFileParams::WaitType::Blocking ? "Blocking"
                                                                            : "NonBlocking")
                  << " LockType: " << params.lockType;
}

std::ostream& operator<<(std::ostream& stream, const UnlockFileParams& params)
{
    stream << "File handle: " << params.handle << ' ';
    // Presence decides, not the numbers: a range of offset 0 and length 0 still prints as "Offset:
    // 0 Length: 0".
    if (params.range)
    {
        stream << "Offset: " << params.range->offset << " Length: " << params.range->length;
    }
    else
    {
        stream << "All byte ranges";
    }
    return stream << ' ';
}
