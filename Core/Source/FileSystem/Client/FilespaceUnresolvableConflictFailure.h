#pragma once

// The local changes hold a conflict that no rule settles; raises UnresolvableConflictException.

#include "FileSystem/Client/FilespaceStartupError.h"

class FilespaceUnresolvableConflictFailure : public FilespaceStartupError
{
public:
    // The "error" member of the record's JSON form.
    static constexpr char Kind[] = "unresolvable conflict";

    explicit FilespaceUnresolvableConflictFailure(const std::string& details);

    [[noreturn]] void RaiseException() const override;
    std::string ToJson() const override;
};
