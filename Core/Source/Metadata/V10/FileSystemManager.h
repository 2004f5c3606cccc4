#pragma once

#include "Metadata/FileSystemManagerV6Plus.h"

namespace V10 {

// Filespace versions 6 to 10: one id serves an entry as link id and file id.
class FileSystemManager : public FileSystemManagerV6Plus
{
public:
    using FileSystemManagerV6Plus::FileSystemManagerV6Plus;

    FsManager::EntryKey Create(const CreateEntryParams& params) override;
    std::pair<LinkId, FileId> GenerateEntryIds(const CreateEntryParams& params) override;
    Tuple MakeFwdValue(const ::FwdValueParams& params) const override;
};

} // namespace V10
