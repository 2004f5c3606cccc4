#pragma once

// How the file system's own notification throttler hands each queued file-system notification
// back to the actor for processing.

#include "Metadata/FsNotification.h"

#include <memory>

class FileSystemNotificationsControl
{
public:
    virtual void ProcessNotification(std::unique_ptr<FsNotification> notification) = 0;

    virtual ~FileSystemNotificationsControl() = default;
};
