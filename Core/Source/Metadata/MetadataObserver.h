#pragma once

#include "Metadata/FsNotification.h"

#include <memory>

// Told of each file-system notification that the metadata managers derive from a change of the
// metadata, local or remote. Implemented by the file system that owns the managers; called on
// its own fiber, directly and not as a message.
class MetadataObserver
{
public:
    virtual ~MetadataObserver() = default;

    virtual void OnMetadataNotification(std::unique_ptr<FsNotification> notification) = 0;
};
