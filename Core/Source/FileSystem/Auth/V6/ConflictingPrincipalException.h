#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <string>
#include <utility>

namespace Auth::V6 {

// A principal could not be created because another one holds its name (ignoring letter case,
// whatever its kind and provider). The message is "<existing name> already exists."; the texts
// name both principals and their kinds ("user", "group" or the kind's number). A handler for
// UserException catches it.
class ConflictingPrincipalException : public UserException
{
public:
    ConflictingPrincipalException(std::string newName, std::string newKind,
                                  std::string existingName, std::string existingKind)
        : UserException(existingName + " already exists.")
        , newName(std::move(newName))
        , newKind(std::move(newKind))
        , existingName(std::move(existingName))
        , existingKind(std::move(existingKind))
    {}

    const std::string& GetNewName() const { return newName; }
    const std::string& GetNewKind() const { return newKind; }
    const std::string& GetExistingName() const { return existingName; }
    const std::string& GetExistingKind() const { return existingKind; }

private:
    std::string newName;
    std::string newKind;
    std::string existingName;
    std::string existingKind;
};

} // namespace Auth::V6
