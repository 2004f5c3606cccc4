#pragma once

// The object that hosts the daemon: the Python binding, or a system service. The daemon asks it
// how the process runs (for its status) and whether credentials may be kept across runs.
class ZeltoServiceBase
{
public:
    virtual ~ZeltoServiceBase() = default;

    virtual bool IsRunningAsService() const = 0;
    virtual bool PersistCredentials() const = 0;
};
