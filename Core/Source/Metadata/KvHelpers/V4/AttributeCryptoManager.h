#pragma once

#include "Metadata/KvHelpers/AttributeCryptoManagerBase.h"

namespace V4 {

// The attribute key of filespace versions below 4: the entry's forward key.
class AttributeCryptoManager : public AttributeCryptoManagerBase
{
public:
    // The context is not owned and must outlive the manager.
    explicit AttributeCryptoManager(FsCryptoContextBase* context)
        : context(context)
    {}

    SecureString GetAttributeCryptoKey(const LinkId& link) const override;

private:
    FsCryptoContextBase* context;
};

} // namespace V4
