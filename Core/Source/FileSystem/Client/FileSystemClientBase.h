#pragma once

// The interface of a filespace client, as far as the daemon's context for it needs it so far.
class FileSystemClientBase
{
public:
    // The phase a progress message of the client belongs to.
    enum class Stage
    {
        Starting = 0,
        Stopping = 1,
    };

    virtual ~FileSystemClientBase() = default;
};
