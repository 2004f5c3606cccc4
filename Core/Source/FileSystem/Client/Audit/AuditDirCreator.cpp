/*
 * Asks the file-system actor for the state of the audit directory and creates it only when the
 * name is free. A name held under another id ends in an exception, which also stops
 * AddAuditDirCryptoKeySetting before it reads or publishes a key.
 */
#include "FileSystem/Client/Audit/AuditDirCreator.h"

#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Audit/Utils/InvalidAuditDirId.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

AuditDirCreator::AuditDirCreator()
    : Logger("AuditDirCreator")
{}

void AuditDirCreator::Create(const ActorRef& fileSystem) const
{
    switch (AwaitGetAuditDirCreationStatus(fileSystem))
    {
    case AuditDirCreationStatus::Present:
        Log(LogLevel::Debug, "Audit directory already exists");
        return;
    case AuditDirCreationStatus::InvalidId:
        Log(LogLevel::Warning, "Reserved audit directory already exists. Cannot enable feature!");
        THROW_EXCEPTION(InvalidAuditDirId());
    case AuditDirCreationStatus::Missing:
        Log(LogLevel::Debug, "Creating audit directory");
        // The result of the creation is closed at once, since only the directory's existence is
        // needed.
        AwaitClose(fileSystem, AwaitCreateDir(fileSystem, AuditDirPath));
        return;
    }
}
