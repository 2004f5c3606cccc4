#pragma once

#include "MetaStore/Common/ConflictException.h"

// A conflict that no reconciliation rule can settle; the filespace cannot go on with its local
// changes.
class UnresolvableConflictException : public ConflictException
{
public:
    using ConflictException::ConflictException;
};
