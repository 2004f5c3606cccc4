#pragma once

#include "MetaStore/Common/ProcParams.h"

#include <functional>
#include <string>

class MetaStoreProcContext;

// A stored procedure written against tuples: it reads and writes the store and reports its answer
// through the call's context.
using MetaStoreProcDefinition = std::function<void(MetaStoreProcContext*, const ProcParams&)>;

// Registers stored procedures by name. The two forms differ only in how the caller hands the
// definition over.
class MetaStoreProcControl
{
public:
    virtual ~MetaStoreProcControl() = default;

    virtual void RegisterProcedure(const std::string& name,
                                   const MetaStoreProcDefinition& definition) = 0;
    virtual void RegisterProcedure(const std::string& name,
                                   MetaStoreProcDefinition&& definition) = 0;
};
