#pragma once

#include "Metadata/KvHelpers/AttributeCryptoManagerBase.h"

// The attribute key of filespace versions 4 and later: the entry's backward key.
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
