#pragma once

// The local file index is inconsistent (a system failure or a forceful shutdown); raises
// MetadataCorruptedException. Its subclass records a critical failure of unknown kind, and any
// marker whose content cannot be read, and raises the same.

#include "FileSystem/Client/FilespaceStartupError.h"

class FilespaceStartupCorruption : public FilespaceStartupError
{
public:
    // The "error" member of the record's JSON form.
    static constexpr char Kind[] = "filespace corruption";

    explicit FilespaceStartupCorruption(const std::string& details);

    [[noreturn]] void RaiseException() const override;
    std::string ToJson() const override;
};

class FilespaceStartupUnexpectedError : public FilespaceStartupCorruption
{
public:
    // The "error" member of the record's JSON form.
    static constexpr char Kind[] = "unexpected error";

    explicit FilespaceStartupUnexpectedError(const std::string& details);

    std::string ToJson() const override;
};
