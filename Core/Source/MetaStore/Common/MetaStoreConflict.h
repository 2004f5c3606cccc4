#pragma once

#include "MetaStore/Common/ConflictResolvable.h"

class ConflictResolutionProvider;

// Takes resolution strategies and the provider that asks them.
class MetaStoreConflict : public ConflictResolvable
{
public:
    // The provider is not owned; null removes it.
    virtual void SetConflictResolutionProvider(ConflictResolutionProvider* provider) = 0;
};
