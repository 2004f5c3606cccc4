#include "Audit/Stores/File/Helpers/Log/LogDirCreator.h"

#include "Audit/Stores/File/Helpers/Log/AuditLogErrors.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

LogDirCreator::LogDirCreator(const std::string& loggerName, ActorRef fileSystem,
                             boost::filesystem::path nodeDir)
    : Logger(loggerName)
    , loggerName(loggerName)
    , fileSystem(std::move(fileSystem))
    , nodeDir(std::move(nodeDir))
{}

void LogDirCreator::CheckAuditDirExistence() const
{
    switch (AwaitGetAuditDirCreationStatus(fileSystem))
    {
    case AuditDirCreationStatus::InvalidId:
        Log(LogLevel::Error, "Audit directory is with invalid FileId");
        THROW_EXCEPTION(InvalidAuditDirId());
    case AuditDirCreationStatus::Missing:
        THROW_EXCEPTION(
            MissingAuditDirectory("Audit directory is not present, retry after a while."));
    case AuditDirCreationStatus::Present:
        return;
    }
}

boost::filesystem::path LogDirCreator::GetLogDirPath(std::uint64_t timestamp) const
{
    return nodeDir / std::to_string(GetUtcYear(timestamp)) /
           TwoDigitText(static_cast<unsigned>(GetUtcMonth(timestamp)));
}

boost::filesystem::path LogDirCreator::CreateLogDir(std::uint64_t timestamp) const
{
    CheckAuditDirExistence();
    boost::filesystem::path dir = GetLogDirPath(timestamp);
    AwaitCreateDirectories(fileSystem, dir);
    return dir;
}
