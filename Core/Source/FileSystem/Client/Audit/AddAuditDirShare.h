#pragma once

// The audit directory's share: the record through which every client of the filespace reaches
// ".zelto_audit" with the key published in "FileSystem.AuditDirCryptoKey". Runs on the
// file-system actor's fiber whenever the actor hands a share list on.

#include "Common/Log/Logger.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/AuditDirCryptoSettingParser.h"

#include <optional>

// The list with the audit directory's share appended: id FileId::AuditDir(), one principal (the
// nil UUID) with {full}, named ".zelto_audit" below filespace version 6 and unnamed from 6, the
// access's keys with {full}. Unchanged when the list holds that share already (exactly that one
// principal with exactly {full}; a share on the directory with other principals or rights is not
// it) or when the access has no key. Debug lines go to `log`.
ShareAccessList AddAuditDirShare(const Logger& log, const ShareAccess::Access& access,
                                 const ShareAccessList& shares);

// The access of the audit directory as the setting's parsed keys give it; an empty key when the
// setting was never set.
ShareAccess::Access ToAuditDirAccess(const std::optional<AuditDirCryptoKeys>& keys);
