#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A component was asked to build from a configuration it cannot serve.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidConfigException, std::runtime_error,
                                  "Invalid configuration.");
