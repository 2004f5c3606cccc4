#pragma once

#include "ObjectStore/Common/AwsLogger.h"

#include <memory>

// The process-wide set-up of the HTTP layer of the cloud object stores (libcurl's global
// initialisation), counted: the first InitApi sets it up, the matching last ShutdownApi tears it
// down, and a later InitApi sets it up afresh. Thread-safe; the set-up and tear-down run under
// one mutex.
class AwsSdkManager
{
public:
    AwsSdkManager() = delete;

    // Counts one use; the first sets the layer up with a new log bridge. Throws InitException
    // when the set-up fails; that call is then not counted.
    static void InitApi();
    // Releases one use; the last tears the layer down. No effect without a use.
    static void ShutdownApi();

    static bool IsInitialized();
    // The log bridge of the current set-up; null while not set up.
    static std::shared_ptr<AwsLogger> GetLogger();
};
