// The facade's extended-attribute operations. Values cross without copies: SetAttribute's value
// travels as a view of the caller's bytes, GetAttribute's lands in the caller's buffer.

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

#include <string>

namespace FileSystemAspectsAttributesLocal {

// The system keeps its own data (Unix owner and mode) under names beginning with "$": such
// changes are bookkeeping, not the user's, and stay out of the audit trail.
bool IsAudited(const std::string& attributeName)
{
    return attributeName.empty() || attributeName.front() != '$';
}

} // namespace FileSystemAspectsAttributesLocal

ListAttrResult FileSystemAspects::ListAttributes(const path& entryPath)
{
    FACADE_OPERATION(FacadeOp::ListAttributes, &entryPath);
    return RunPathOp(row, entryPath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &FileSystem::ListAttributes, prepared);
    });
}

ListAttrResult FileSystemAspects::ListAttributesById(const FileContext& context)
{
    FACADE_OPERATION_TRACING(FacadeOp::ListAttributesById, FacadeOpTrace::ToTraced(context));
    return Execute(
        [&] { return CallActor(0, fileSystem, &FileSystem::ListAttributesById, context); },
        *row.code);
}

GetAttrOutcome FileSystemAspects::GetAttribute(const path& entryPath, const GetAttrParams& params,
                                               MutableBuffer* value)
{
    FACADE_OPERATION_TRACING(FacadeOp::GetAttribute, entryPath.string(), params.name);
    if (value == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("GetAttribute needs a value buffer."));
    }
    // Only the pointer crosses: the actor fills or empties the caller's buffer.
    return RunPathOp(row, entryPath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &FileSystem::GetAttribute, prepared, params, value);
    });
}

SetAttrResult FileSystemAspects::SetAttribute(const path& entryPath, const SetAttrParams& params,
                                              MemRange value)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetAttribute, entryPath.string(), params.name,
                             params.setFlags, static_cast<std::uint32_t>(params.visibility));
    const path prepared = PrepareFor(row, entryPath);
    CheckAuditFor(row, prepared);
    const SetAttrResult result = Execute(
        [&] {
            return CallActor(0, fileSystem, &FileSystem::SetAttribute, prepared, params, value);
        },
        *row.code);
    if (FileSystemAspectsAttributesLocal::IsAudited(params.name))
    {
        ReportRowEvent(row, result.fileId, prepared);
    }
    return result;
}

void FileSystemAspects::ValidateRemoveAttribute(const path& entryPath)
{
    FACADE_OPERATION(FacadeOp::ValidateRemoveAttribute, &entryPath);
    RunPathOp(row, entryPath, [&](const path& prepared) {
        CallActor(0, fileSystem, &FileSystem::ValidateRemoveAttribute, prepared);
    });
}

RemoveAttrOutcome FileSystemAspects::RemoveAttribute(const path& entryPath, const std::string& name)
{
    FACADE_OPERATION_TRACING(FacadeOp::RemoveAttribute, entryPath.string(), name);
    const path prepared = PrepareFor(row, entryPath);
    CheckAuditFor(row, prepared);
    const RemoveAttrOutcome outcome = Execute(
        [&] { return CallActor(0, fileSystem, &FileSystem::RemoveAttribute, prepared, name); },
        *row.code);
    // Also when nothing was removed: the request itself is the audited act.
    if (FileSystemAspectsAttributesLocal::IsAudited(name))
    {
        ReportRowEvent(row, outcome.fileId, prepared);
    }
    return outcome;
}
