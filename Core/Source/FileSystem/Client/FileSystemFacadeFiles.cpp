// The facade's operations on files: create, open, read, write, close, flush, end of file and
// byte-range locks.

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <cstdint>
#include <utility>

namespace FileSystemAspectsFilesLocal {

// Read's trace arguments are evaluated before Read rejects a null buffer, so the size must be
// obtainable without one: null gives 0.
std::uint64_t TracedSize(const BasicMutableBuffer* buffer)
{
    return buffer != nullptr ? static_cast<std::uint64_t>(buffer->GetSize()) : 0;
}

} // namespace FileSystemAspectsFilesLocal

// Takes the handle by value, completes it and returns it. Create, Open and CreateDir call it
// inside their Execute lambdas, so an exception thrown here counts as part of the operation.
FileHandle FileSystemAspects::TakeOpenedHandle(const char* operation, FileHandle handle,
                                               const path& prepared)
{
    // This is the prepared path, not the text the caller passed: the root point and the normal
    // form are already applied.
    handle.clientText = prepared.string();
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, "FileSystemAspects::", operation, " -> ", handle.clientText, " : ",
            handle);
    }
    return handle;
}

FileHandle FileSystemAspects::Create(const path& filePath, const LockingOptions& locking)
{
    FACADE_OPERATION_TRACING(FacadeOp::Create, filePath.string(),
                             static_cast<std::uint8_t>(locking.lockType), locking.programPath);
    const path prepared = PrepareFor(row, filePath);
    // The row's restriction (Create) fits every call of this method, so the check can be taken
    // from the row. Open has to choose its own.
    CheckAuditFor(row, prepared);
    FileHandle handle = Execute(
        [&] {
            return TakeOpenedHandle(
                "Create", CallActor(0, fileSystem, &FileSystem::Create, prepared, locking),
                prepared);
        },
        *row.code);
    ReportRowEvent(row, handle.fileId, prepared);
    return handle;
}

// The row alone does not describe this operation: both the audit check and the event depend on the
// arguments.
FileHandle FileSystemAspects::Open(const path& filePath, DesiredAccess::Type access,
                                   const LockingOptions& locking, bool createIfMissing)
{
    FACADE_OPERATION_TRACING(FacadeOp::Open, filePath.string(),
                             static_cast<std::uint8_t>(locking.lockType), locking.programPath,
                             static_cast<std::uint32_t>(createIfMissing ? 1 : 0));
    const path prepared = PrepareFor(row, filePath);
    // The row's Create restriction would treat a plain read as a creation. FacadeOpenRestrict
    // therefore picks the restriction: createIfMissing gives Create, write access gives
    // WriteAttributes, anything else Read.
    CheckAuditDirAccess(FacadeOpenRestrict(access, createIfMissing), isAdmin.load(), prepared);
    FileHandle handle = Execute(
        [&] {
            return TakeOpenedHandle("Open",
                                    CallActor(0, fileSystem, &FileSystem::Open, prepared, access,
                                              locking, createIfMissing),
                                    prepared);
        },
        *row.code);
    // Whether the actor created the file or found it, the caller asked to create it.
    if (createIfMissing)
    {
        // The row names FileCreate for Open as well, so posting without the condition would report
        // each plain open as a creation.
        ReportRowEvent(row, handle.fileId, prepared);
    }
    return handle;
}

std::size_t FileSystemAspects::Read(const FileContext& context, BasicMutableBuffer* buffer,
                                    std::uint64_t offset)
{
    FACADE_OPERATION_TRACING(FacadeOp::Read, FacadeOpTrace::ToTraced(context), offset,
                             FileSystemAspectsFilesLocal::TracedSize(buffer));
    // Tested after the trace has been entered and before Execute: a null buffer is traced with
    // size 0, but the actor is not called.
    if (buffer == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("Read needs a destination buffer."));
    }
    // Only the pointer crosses: the actor writes the bytes into the caller's buffer.
    const std::size_t count = Execute(
        [&] { return CallActor(0, fileSystem, &FileSystem::Read, context, buffer, offset); },
        *row.code);
    // Adds what the actor reports, not the buffer's size: if 100 bytes arrive in a buffer of 4096,
    // the statistics grow by 100. A read that throws adds nothing.
    statistics.AddBytesRead(count);
    return count;
}

// The caller must keep the memory behind data valid and unchanged until this returns.
void FileSystemAspects::Write(const FileContext& context, MemRange data, std::uint64_t offset)
{
    FACADE_OPERATION_TRACING(FacadeOp::Write, FacadeOpTrace::ToTraced(context), offset,
                             static_cast<std::uint64_t>(data.GetSize()));
    // The view crosses, never the bytes: the actor reads them while this caller waits.
    Execute([&] { CallActor(0, fileSystem, &FileSystem::Write, context, data, offset); },
            *row.code);
    // The actor returns no count, so the full size of the range is added, and only after the call
    // came back without an exception.
    statistics.AddBytesWritten(data.GetSize());
}

void FileSystemAspects::Close(const FileHandle& handle)
{
    FACADE_OPERATION_TRACING(FacadeOp::Close, FacadeOpTrace::ToTraced(handle));
    Execute([&] { CallActor(0, fileSystem, &FileSystem::Close, handle); }, *row.code);
}

// Addresses the file by path, so the row's preparation and its WriteAttributes restriction apply.
// SetEndOfFileById shares the code SET_EOF.
void FileSystemAspects::SetEndOfFile(const path& filePath, std::uint64_t size)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetEndOfFile, filePath.string(), size);
    RunPathOp(row, filePath, [&](const path& prepared) {
        CallActor(0, fileSystem, &FileSystem::SetEndOfFile, prepared, size);
    });
}

void FileSystemAspects::SetEndOfFileById(const FileContext& context, std::uint64_t size)
{
    FACADE_OPERATION_TRACING(FacadeOp::SetEndOfFileById, FacadeOpTrace::ToTraced(context), size);
    // A context carries no path to prepare, so Execute is called directly instead of through
    // RunPathOp.
    Execute([&] { CallActor(0, fileSystem, &FileSystem::SetEndOfFileById, context, size); },
            *row.code);
}

void FileSystemAspects::FlushAll()
{
    // With no values listed, the macro's __VA_OPT__ drops the comma and the trace records the name
    // only.
    FACADE_OPERATION_TRACING(FacadeOp::FlushAll);
    Execute([&] { CallActor(0, fileSystem, &FileSystem::FlushAll); }, *row.code);
}

void FileSystemAspects::Flush(const FileHandle& handle)
{
    FACADE_OPERATION_TRACING(FacadeOp::Flush, FacadeOpTrace::ToTraced(handle));
    Execute([&] { CallActor(0, fileSystem, &FileSystem::Flush, handle); }, *row.code);
}

// Callers must test the result: a lock that was not granted raises no exception.
bool FileSystemAspects::LockByteRange(const LockFileParams& params)
{
    FACADE_OPERATION_TRACING(FacadeOp::LockByteRange, FacadeOpTrace::ToTraced(params.handle),
                             params.offset, params.length);
    // False (not granted) is an answer, not a failure.
    return Execute([&] { return CallActor(0, fileSystem, &FileSystem::LockByteRange, params); },
                   *row.code);
}

void FileSystemAspects::UnlockByteRange(const UnlockFileParams& params)
{
    // A request without a range (every range of the handle) traces offset and length 0.
    FACADE_OPERATION_TRACING(FacadeOp::UnlockByteRange, FacadeOpTrace::ToTraced(params.handle),
                             params.range ? params.range->offset : std::uint64_t{0},
                             params.range ? params.range->length : std::uint64_t{0});
    // The parameters go over whole, so the actor still sees that the range is missing. The zeros
    // above exist only in the trace.
    Execute([&] { CallActor(0, fileSystem, &FileSystem::UnlockByteRange, params); }, *row.code);
}
