#pragma once

#include "FileSystem/Auth/AccessManagerCommon.h"

namespace Auth {

// The access manager of the user sessions: values are RSA-encrypted block by block under the
// principal's key.
class AccessManager : public AccessManagerCommon
{
public:
    using AccessManagerCommon::AccessManagerCommon;
    ~AccessManager() override;

protected:
    Tuple EncryptShareValue(const RSACryptoBase& key, const ConstTuple& plain) const override;
    Tuple DecryptShareValue(const RSACryptoBase& key, const ConstTuple& stored) const override;
};

} // namespace Auth
