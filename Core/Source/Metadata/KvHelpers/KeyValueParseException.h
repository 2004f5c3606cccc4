#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A stored key or value lacks the structure its parser expects. Thrown wrapped with the parsing
// function, an operation label and the failed condition as extra arguments.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(KeyValueParseException, AssertionFailedException,
                                  "Error parsing expected key or value structure.");
