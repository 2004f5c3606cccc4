#pragma once

#include "Common/Utils/WipeMemory.h"

#include <string>

// The access credentials of a filespace's object store. The secret key's characters are wiped
// when the record goes.
struct ObjectStoreCredentials
{
    std::string accessKeyId;
    std::string secretKey;

    ~ObjectStoreCredentials() { WipeMemory(secretKey); }

    friend bool operator==(const ObjectStoreCredentials&, const ObjectStoreCredentials&) = default;
};
