#pragma once

#include "Common/FileSystem/BoostPathDeclaration.h"

// Copies the store's content into a new store in the destination folder.
class MetaStoreBackup
{
public:
    virtual ~MetaStoreBackup() = default;

    virtual void Backup(const boost::filesystem::path& destination) = 0;
};
