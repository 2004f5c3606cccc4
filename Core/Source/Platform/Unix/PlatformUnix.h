#pragma once

#include <string>

// The process-level operating-system calls of the platform layer.
class PlatformUnix
{
public:
    // Sends SIGTERM to the own process, through the process-termination hook
    // (Common/Utils/ProcessTermination.h), which receives the reason. Throws SystemException
    // "System error <errno>" when the signal cannot be sent. Thread-safe.
    static void RequestProcessTermination(const std::string& reason = {});
};

// Sets the variable name of the process environment to value, replacing an existing value.
// Throws InvalidArgumentException for an empty name or one that contains '='. Not safe against
// concurrent readers of the environment (getenv), like the C library beneath it.
void SetEnvironmentValue(const std::string& name, const std::string& value);

// The return code with which the key-value store's database reports a full disk.
int GetNoSpaceErrorCode();

// Called by the key-value store on each database directory it has just created. Linux needs no
// marking of such directories, so this does nothing.
void OnDatabaseDirectoryCreated(const std::string& path);
