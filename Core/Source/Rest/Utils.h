#pragma once

// Reading query parameters in REST verbs. Names are compared without regard to case; the first
// matching pair in query order decides. Stateless and thread-safe.

#include "Rest/HttpHandler.h"

#include <string>

// The first pair whose name equals `name` ignoring case, or parameters.end().
HttpParameters::const_iterator FindQueryParameter(const HttpParameters& parameters,
                                                  const std::string& name);

// The value of the first matching pair, "" when there is none. Throws InvalidArgumentException
// "Empty required parameter '<name>' is not allowed!" when `required` and the value is empty or
// missing.
std::string GetParameterValue(const HttpParameters& parameters, const std::string& name,
                              bool required);

// The value of the first matching pair when it is not empty, else `defaultValue`.
std::string GetParameterValueOrDefault(const HttpParameters& parameters, const std::string& name,
                                       const std::string& defaultValue);
