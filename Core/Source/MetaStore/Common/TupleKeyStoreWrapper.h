#pragma once

#include "MetaStore/Common/TupleKeyStore.h"

// A tuple store that stands for another one.
class TupleKeyStoreWrapper : public TupleKeyStore
{
public:
    // The store this one stands for; not owned.
    virtual TupleKeyStore* GetWrappedStore() = 0;
};
