#include "Rest/Utils.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>

HttpParameters::const_iterator FindQueryParameter(const HttpParameters& parameters,
                                                  const std::string& name)
{
    return std::find_if(parameters.begin(), parameters.end(), [&](const auto& parameter) {
        return boost::algorithm::iequals(parameter.first, name);
    });
}

std::string GetParameterValue(const HttpParameters& parameters, const std::string& name,
                              bool required)
{
    const auto found = FindQueryParameter(parameters, name);
    std::string value = found == parameters.end() ? std::string() : found->second;
    if (value.empty() && required)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Empty required parameter '" + name + "' is not allowed!"));
    }
    return value;
}

std::string GetParameterValueOrDefault(const HttpParameters& parameters, const std::string& name,
                                       const std::string& defaultValue)
{
    const auto found = FindQueryParameter(parameters, name);
    if (found == parameters.end() || found->second.empty())
    {
        return defaultValue;
    }
    return found->second;
}
