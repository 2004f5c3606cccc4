#include "Metadata/ExternalFiles/ExternalFilesUtils.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/FileLayoutManagerBase.h"

namespace ExternalFilesUtils {

void ValidateExternalFilesSupported()
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V9)
    {
        THROW_EXCEPTION(FilespaceVersionException(
            "External files are not supported in filespace versions < V9"));
    }
}

void ValidateExternalFilesEnabled(Config::OptionalBoolean externalFilesEnabled)
{
    if (externalFilesEnabled != Config::OptionalBoolean::True)
    {
        THROW_EXCEPTION(InvalidStateException("External files feature is not enabled"));
    }
}

bool IsExternalFile(const FileLayoutManagerBase& layoutManager, const FileId& file,
                    std::uint32_t selector)
{
    // The layout read takes the selector as a signed snapshot id: all ones is the live data.
    const LayoutInfo info = layoutManager.GetLayoutInfo(file, static_cast<std::int32_t>(selector));
    return info.externalMetadata.type != 0;
}

} // namespace ExternalFilesUtils
