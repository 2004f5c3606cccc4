#include "MetaStore/Common/ProcParams.h"

#include <ostream>

ProcParams::ProcParams(std::string name, const ConstTuple& arguments,
                       const ConstTuple& extraArguments, std::uint64_t sizeLimit,
                       std::uint64_t keyLimit, std::optional<Version> version)
    : procName(std::move(name))
    , maxSize(sizeLimit)
    , maxKeys(keyLimit)
    , fetchVersion(version)
{
    args.Assign(arguments);
    extraArgs.Assign(extraArguments);
}

std::ostream& operator<<(std::ostream& stream, const ProcParams& params)
{
    stream << "ProcParams(name=" << params.procName << ", args=" << params.args
           << ", extraArgs=" << params.extraArgs << ", maxSize=" << params.maxSize
           << ", maxKeys=" << params.maxKeys << ", fetchVersion=";
    if (params.fetchVersion)
    {
        stream << *params.fetchVersion;
    }
    else
    {
        stream << "none";
    }
    return stream << ")";
}
