/*
 * Appends audit records as JSON lines to the log file that the rotator picks for their time. Put
 * either writes at once or hands the record to the buffer, which comes back later through the
 * callback bound in InitBuffer, so both ways end in WriteLine. There the write mutex keeps the
 * choice of file and bytesWritten consistent while the fiber is suspended. Init must run before
 * the first write, since it creates the mutex.
 */
#include "Audit/Stores/File/StorePutter.h"

#include "Actors/Actor.h"
#include "Audit/Stores/File/AuditRecordBuffer.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogErrors.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/AuditRecordJson.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"

#include <exception>
#include <optional>

StorePutter::StorePutter(const Params& params)
    : Logger(params.name)
    , fileSystem(params.fileSystem)
    , dirCreator(std::make_unique<LogDirCreator>(params.name, params.fileSystem, params.auditDir))
    , buffer(params.buffer)
{
    // The callback holds a plain pointer to the directory creator, so the rotator has to be
    // destroyed first. Stop and the order of the members both see to that.
    rotator = std::make_unique<LogFileRotator>(LogFileRotator::Params{
        params.name, params.fileSystem,
        [creator = dirCreator.get()](std::uint64_t t) { return creator->CreateLogDir(t); },
        params.rotationPeriod});
}

StorePutter::~StorePutter() = default;

void StorePutter::Init(TimerDispatcher* dispatcher)
{
    // Comes before the buffer is started, because the buffer's callback locks this mutex.
    writeMutex = std::make_unique<Mutex>();
    if (buffer != nullptr)
    {
        InitBuffer(dispatcher);
    }
    rotator->Init(dispatcher);
}

void StorePutter::InitBuffer(TimerDispatcher* dispatcher)
{
    buffer->Init(
        {[this](std::uint64_t timestamp, std::string_view text) { WriteLine(timestamp, text); },
         dispatcher});
}

void StorePutter::Put(std::unique_ptr<AuditRecord>& record)
{
    if (IsInsideTopDir(record->operation.entryPath, AuditDirPath.string()))
    {
        return;
    }
    if (buffer != nullptr)
    {
        buffer->Put(std::move(record));
        return;
    }
    WriteLine(record->timestamp, AuditRecordToJsonLine(*record));
}

void StorePutter::WriteLine(std::uint64_t timestamp, std::string_view text)
{
    try
    {
        // Held until the text is in the file, or its file is closed: a later text that reserved
        // the bytes behind a failed one would follow a zero-filled gap.
        writeMutex->Lock();
        // Declared before the file reference and therefore destroyed after it: the reference is
        // gone before the next fiber gets the mutex.
        const ScopedAction unlock([this] { writeMutex->Unlock(); });
        std::optional<LogFileRotator::FileRef> file(rotator->GetLogFile(timestamp));
        if (!file->reused)
        {
            bytesWritten = 0;
        }
        // Two texts of 100 and 50 bytes in a new file get offsets 0 and 100, and the next one gets
        // 150.
        const std::uint64_t offset = bytesWritten;
        bytesWritten += text.size();
        std::exception_ptr failure;
        try
        {
            Actor::AwaitCallAtCurrentPriority(fileSystem, &FileSystem::Write, file->context,
                                              MemRange(text.data(), text.size()), offset);
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        if (failure)
        {
            // The text may be partly in the file: nothing more is written behind it. Closed
            // outside the handler, since closing suspends the fiber.
            const FileContext context = file->context;
            // The rotator closes a file only after its writes have ended, so this write gives up
            // its reference first. The context is copied while the reference still exists.
            file.reset();
            rotator->CloseFile(context);
            std::rethrow_exception(failure);
        }
    }
    catch (const MissingAuditDirectory&)
    {
        // Both handlers end normally, so the caller cannot tell dropped text from written text.
        Log(LogLevel::Info, "Ignoring audit event due to missing audit directory.");
    }
    catch (const InvalidAuditDirId&)
    {
        Log(LogLevel::Info, "Ignoring audit event due to invalid audit directory.");
    }
}

void StorePutter::Stop()
{
    rotator.reset();
    dirCreator.reset();
    writeMutex.reset();
}
