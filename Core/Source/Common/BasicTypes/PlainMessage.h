#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <exception>

// The error's own message: a wrapped error's what() is its throw site's whole report, which
// belongs to the debug log, not to a message shown or passed on.
inline const char* PlainMessage(const std::exception& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}
