// The choice of the version's strategy, apart from FileSystemConflicts.cpp: the strategy of the
// later versions includes no other version's.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/FileSystemConflicts.h"
#include "Metadata/V4/FileSystemConflicts.h"

#include <memory>

// Three outcomes follow from the version: V4 gets its own strategy, lower versions are refused
// with an exception, and higher ones share one class, so 5 and 12 give the same type.
std::unique_ptr<FileSystemConflictsBase> MakeFileSystemConflicts(FilespaceVersion version,
                                                                 FsCryptoContextBase* cryptoContext,
                                                                 const NodeKvHelper* helpers,
                                                                 const TupleKeyStore* store)
{
    // Has to come before the comparisons below, which would otherwise judge Unknown itself instead
    // of the version of the current filespace.
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version == FilespaceVersion::V4)
    {
        return std::make_unique<V4::FileSystemConflicts>(cryptoContext, helpers, store);
    }
    // The exception carries the number after any replacement of Unknown, so it names the version
    // really in use.
    if (version < FilespaceVersion::V4)
    {
        THROW_EXCEPTION(
            FilespaceVersionException(
                "The file-system conflict strategy of this filespace version is not available."),
            version.GetValue());
    }
    return std::make_unique<FileSystemConflicts>(cryptoContext, helpers, store);
}
