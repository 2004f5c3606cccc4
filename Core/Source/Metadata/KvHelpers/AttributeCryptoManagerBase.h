#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"

#include <memory>

class FsCryptoContextBase;

// Chooses which of an entry's keys encrypts its extended attributes; the choice depends on the
// filespace version. Holds no state beyond the crypto context it asks, so it is as thread-safe
// as that context.
class AttributeCryptoManagerBase
{
public:
    virtual ~AttributeCryptoManagerBase() = default;

    // The key of the entry reached through `link`. Errors of the crypto context (no key found)
    // pass through unchanged.
    virtual SecureString GetAttributeCryptoKey(const LinkId& link) const = 0;

    // The manager of the filespace version over the context, which must outlive it: the forward
    // key below version 4, the backward key from version 4 on (the version-4 key chain answers
    // both with the entry's one key). An unset version is first replaced by the process's
    // filespace version; throws AssertionFailedException "Querying the filespace version before
    // it is known." when both are unset.
    static std::unique_ptr<AttributeCryptoManagerBase> Create(FsCryptoContextBase* context,
                                                              FilespaceVersion version);
};
