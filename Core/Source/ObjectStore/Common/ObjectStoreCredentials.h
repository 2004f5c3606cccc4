#pragma once

#include <string>

// The access credentials of a filespace's object store.
struct ObjectStoreCredentials
{
    std::string accessKeyId;
    std::string secretKey;

    friend bool operator==(const ObjectStoreCredentials&, const ObjectStoreCredentials&) = default;
};
