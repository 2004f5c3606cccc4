#pragma once

#include "MetaStore/Common/MetaStoreProcContext.h"

#include <string>

// Registers stored procedures written against tuples by name. The two forms differ only in how
// the caller hands the definition over.
class MetaStoreProcControl
{
public:
    virtual ~MetaStoreProcControl() = default;

    virtual void RegisterProcedure(const std::string& name,
                                   const MetaStoreProcDefinition& definition) = 0;
    virtual void RegisterProcedure(const std::string& name,
                                   MetaStoreProcDefinition&& definition) = 0;
};
