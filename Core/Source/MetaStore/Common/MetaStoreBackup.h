#pragma once

#include <boost/filesystem/path.hpp>

// Copies the store's content into a new store in the destination folder.
class MetaStoreBackup
{
public:
    virtual ~MetaStoreBackup() = default;

    virtual void Backup(const boost::filesystem::path& destination) = 0;
};
