#include "Audit/AuditOperation.h"

#include "Audit/Utils/AuditTimeUtils.h"

#include <utility>

AuditOperation::AuditOperation(Type type, const FileId& fileId, std::string entryPath,
                               std::optional<std::string> targetPath)
    : entryPath(ToRootedPath(entryPath).string())
    , fileId(fileId)
    , type(type)
{
    if (targetPath.has_value())
    {
        this->targetPath = ToRootedPath(*targetPath).string();
    }
}
