#pragma once

#include "KeyStore/Common/TupleKeyStore.h"

// A tuple key store that serves another one and can hand it out.
class TupleKeyStoreWrapper : public TupleKeyStore
{
public:
    // The store behind the wrapper; not owned by the caller.
    virtual TupleKeyStore* GetWrappedStore() const = 0;
};
