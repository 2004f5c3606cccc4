/*
 * Roots an operation's paths on construction, and classifies its type for printing and for the
 * absorb store.
 */
#include "Audit/AuditOperation.h"

#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/Detail.h"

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

std::ostream& operator<<(std::ostream& stream, AuditOperation::Type type)
{
    return stream << Detail::AuditOperationTypeToString(type);
}

bool IsAbsorbableOperation(AuditOperation::Type type)
{
    // Bit n stands for type n: 0xF0C has bits 2, 3 and 8 to 11 set. The bound keeps the shift
    // within the width of unsigned for a stray value such as 200.
    constexpr unsigned AbsorbableMask = 0xF0C;
    const auto value = static_cast<unsigned>(type);
    return value < 12 && ((AbsorbableMask >> value) & 1U) != 0;
}
