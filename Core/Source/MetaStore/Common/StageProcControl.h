#pragma once

#include "MetaStore/Common/StageProcContext.h"

#include <string>

// A stage that takes registrations of stored procedures.
class StageProcControl
{
public:
    virtual ~StageProcControl() = default;

    // Registers the procedure under the name.
    virtual void RegisterProcedure(const std::string& name,
                                   const StageProcDefinition& definition) = 0;
};
