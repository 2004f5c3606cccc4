#pragma once

// The local metadata is too old to be brought up to date; raises StaleMetadataException.

#include "FileSystem/Client/FilespaceStartupError.h"

class FilespaceStartupStaleMetadata : public FilespaceStartupError
{
public:
    // Stored records carry exactly these 19 characters, the last word cut short.
    // The "error" member of the record's JSON form.
    static constexpr char Kind[] = "detected stale meta";

    explicit FilespaceStartupStaleMetadata(const std::string& details);

    [[noreturn]] void RaiseException() const override;
    std::string ToJson() const override;
};
