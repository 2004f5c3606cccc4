#include "Audit/AuditOperation.h"

#include <utility>

namespace AuditOperationLocal {

std::string MakeAbsolute(std::string path)
{
    if (path.empty() || path.front() != '/')
    {
        path.insert(path.begin(), '/');
    }
    return path;
}

} // namespace AuditOperationLocal

AuditOperation::AuditOperation(Type type, const FileId& fileId, std::string entryPath,
                               std::optional<std::string> targetPath)
    : entryPath(AuditOperationLocal::MakeAbsolute(std::move(entryPath)))
    , fileId(fileId)
    , type(type)
{
    if (targetPath.has_value())
    {
        this->targetPath = AuditOperationLocal::MakeAbsolute(std::move(*targetPath));
    }
}
