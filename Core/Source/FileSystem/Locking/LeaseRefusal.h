#pragma once

#include "Common/BasicTypes/Exceptions.h"
#include "Service/ServiceBase/ServiceBase.h"

#include <stdexcept>
#include <string_view>

// Whether the hub's refusal of a renewal (error type 5) says that the hub no longer holds this
// node's locks: its lease ended or its claims lapsed. Only that verdict may take cached locks
// away; a renewal lost on the way (the hub away, a time-out, an I/O failure) keeps them, or every
// write under a held lock would stop while the hub is away. A hub service that is stopping
// refuses every call with type 5 as well, with its stopping text: that is the hub going away, not
// a verdict on the locks.
inline bool EndsTheLease(const InvalidStateWithErrorException& refusal)
{
    return std::string_view(refusal.std::runtime_error::what()) !=
           ServiceBaseInternal::StoppingText;
}
