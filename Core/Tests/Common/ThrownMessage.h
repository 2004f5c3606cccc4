#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <gtest/gtest.h>

#include <string>

// Runs action and returns the plain message of the E it throws (the wrapped class's own what(),
// without the throw site's report). Records a test failure and returns "<nothing thrown>" when
// action returns normally; any other exception passes through and fails the test.
template <typename E, typename Action>
std::string ThrownMessage(Action&& action)
{
    try
    {
        action();
    }
    catch (const E& error)
    {
        if (const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error))
        {
            return wrapper->GetWhat();
        }
        return error.what();
    }
    ADD_FAILURE() << "expected an exception";
    return "<nothing thrown>";
}
