/*
 * Extends a settings list that switches auditing on with the key of the audit directory. The
 * directory is created first, because its access data is then requested by the reserved id.
 */
#include "FileSystem/Client/Audit/AddAuditDirCryptoKeySetting.h"

#include "Actors/CallActor.h"
#include "Audit/AuditSettings.h"
#include "ConfigManager/SettingName.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/Audit/AuditDirCreator.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"

Config::SettingList AddAuditDirCryptoKeySetting(const ActorRef& fileSystem,
                                                const Config::SettingList& settings)
{
    if (!IsAuditFsEventsEnabled(settings))
    {
        return settings;
    }
    AuditDirCreator().Create(fileSystem);
    Config::SettingList result = settings;
    const ShareAccess::Access access =
        CallActor(0, fileSystem, &FileSystemControl::GetAccessData, FileId::AuditDir());
    // The two keys are joined with no separator, so readers can split them only by position and
    // the first key must stay in front.
    std::string text(access.key.begin(), access.key.end());
    if (access.bwdKey.has_value())
    {
        text.append(access.bwdKey->begin(), access.bwdKey->end());
    }
    result.emplace_back(Config::JoinSettingName("FileSystem", "AuditDirCryptoKey"), text);
    return result;
}
