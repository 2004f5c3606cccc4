#pragma once

#include "FileSystem/Client/FsPlatformHelperBase.h"

// The platform helper of Unix-like hosts: an entry's owner and mode come from its attributes,
// with the defaults of FsPlatformHelperBase where they are absent.
class UnixFsPlatformHelper : public FsPlatformHelperBase
{
public:
    explicit UnixFsPlatformHelper(FileAttributeManager* attributes)
        : FsPlatformHelperBase(attributes)
    {}

    // Sets the entry's unixUserId and unixGroupId, then its unixMode for its type, as read for
    // its link and file ids.
    void GetUnixPermissions(FsEntry& entry,
                            const NamedAttributeRecords* readAhead = nullptr) const override;
};
