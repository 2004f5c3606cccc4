#pragma once

#include "MetaStore/Common/ProcParams.h"

#include <functional>
#include <string>

class StageProcContext;

// A stored procedure in the stages' terms: it reports its answer through the call's context.
using StageProcDefinition = std::function<void(StageProcContext*, const ProcParams&)>;

// A stage that keeps stored procedures by name.
class StageProcControl
{
public:
    virtual ~StageProcControl() = default;

    virtual void RegisterProcedure(const std::string& name,
                                   const StageProcDefinition& definition) = 0;
};
