#pragma once

#include "Common/Tuple/Tuple.h"

#include <string>
#include <utility>

namespace V3 {

// How a caller runs a named stored procedure of a version-3 key store, such as "GetVersion" on
// the hub's key-store service: the name goes in, one result tuple comes back.
class StoredProcBase
{
public:
    struct ProcParams
    {
        ProcParams() = default;
        explicit ProcParams(std::string procName)
            : procName(std::move(procName))
        {}

        std::string procName;
    };

    struct StageProcResult
    {
        // The procedure's encoded result; empty when it returned none.
        Tuple result;
    };

    virtual ~StoredProcBase() = default;

    // Runs the procedure and returns its result. Throws what the procedure's store throws.
    virtual StageProcResult InvokeProc(const ProcParams& params) = 0;
};

} // namespace V3
