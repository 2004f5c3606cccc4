/*
 * Fills an entry's owner, group and mode through the base class's ReadOwner and ReadMode, giving
 * both the same read-ahead records, which may be null.
 */
#include "FileSystem/Client/UnixFsPlatformHelper.h"

#include "Common/Profile/ProfileScope.h"

void UnixFsPlatformHelper::GetUnixPermissions(FsEntry& entry,
                                              const NamedAttributeRecords* readAhead) const
{
    PROFILE_FUNCTION();
    const UnixPermissions::Owner owner = ReadOwner(entry.linkId, entry.fileId, readAhead);
    entry.unixUserId = owner.userId;
    entry.unixGroupId = owner.groupId;
    entry.unixMode = ReadMode(entry.linkId, entry.fileId, entry.type, readAhead);
}
