/*
 * Builds the audit directory's share from its keys and appends it to a copy of the share list. The
 * keys come from the parsed setting through ToAuditDirAccess, and an appended share passes
 * IsAuditDirShare, so running the result through again adds no second one.
 */
#include "FileSystem/Client/Audit/AddAuditDirShare.h"

#include "Audit/Utils/AuditDirAccess.h"
#include "Common/FileSpace/FilespaceContext.h"

#include <boost/uuid/nil_generator.hpp>

namespace AddAuditDirShareLocal {

const Permissions FullOnly{Permissions::Full};

bool IsAuditDirShare(const ShareAccess& share)
{
    // The size test must come before the front() calls, which are undefined on an empty principal
    // list.
    return share.id == FileId::AuditDir() && share.principals.size() == 1 &&
           share.principals.front().principalId.is_nil() &&
           share.principals.front().permissions == FullOnly;
}

} // namespace AddAuditDirShareLocal

ShareAccessList AddAuditDirShare(const Logger& log, const ShareAccess::Access& access,
                                 const ShareAccessList& shares)
{
    namespace Local = AddAuditDirShareLocal;
    for (const ShareAccess& share : shares)
    {
        if (Local::IsAuditDirShare(share))
        {
            log.Log(LogLevel::Debug, "Audit directory is already present as a share");
            return shares;
        }
    }
    // ToAuditDirAccess returns an access with an empty key for a setting that was never set, so
    // that case ends here without a share.
    if (access.key.empty())
    {
        log.Log(LogLevel::Debug, "Missing audit crypto keys on shares update");
        return shares;
    }
    ShareAccess share;
    share.id = FileId::AuditDir();
    share.principals.push_back({boost::uuids::nil_uuid(), Local::FullOnly});
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion(6))
    {
        share.name = AuditDirPath.string();
    }
    // The second key is copied as an optional, so an absent one stays distinct from a present but
    // empty one.
    share.access.key = access.key;
    share.access.bwdKey = access.bwdKey;
    share.access.permissions = Local::FullOnly;
    share.access.furtherValue = 0;
    ShareAccessList result = shares;
    result.push_back(std::move(share));
    log.Log(LogLevel::Debug, "Added audit share.");
    return result;
}

ShareAccess::Access ToAuditDirAccess(const std::optional<AuditDirCryptoKeys>& keys)
{
    ShareAccess::Access access;
    if (keys.has_value())
    {
        access.key = keys->key;
        access.bwdKey = keys->secondKey;
    }
    return access;
}
