#pragma once

// The node's local file system is out of date with its epoch; raises ReportEpochException with
// error code 2. Recycling after it starts without the node's identity files.

#include "FileSystem/Client/FilespaceStartupError.h"

class FilespaceEpochFailure : public FilespaceStartupError
{
public:
    // The "error" member of the record's JSON form.
    static constexpr char Kind[] = "epoch error";

    explicit FilespaceEpochFailure(const std::string& details);

    [[noreturn]] void RaiseException() const override;
    std::string ToJson() const override;
};
