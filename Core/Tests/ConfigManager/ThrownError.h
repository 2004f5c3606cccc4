#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// What a call threw as E: its plain message and the extra arguments of its throw site.
struct ThrownError
{
    std::string message;
    std::vector<std::string> arguments;
};

// Runs the call and returns what it threw as E; records a test failure and returns nothing when
// it threw nothing. Another exception type propagates and fails the test.
template <typename E, typename Call>
std::optional<ThrownError> CatchAs(Call&& call)
{
    try
    {
        call();
    }
    catch (const E& error)
    {
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        if (wrapper == nullptr)
        {
            ADD_FAILURE() << "thrown without its throw site";
            return ThrownError{error.what(), {}};
        }
        return ThrownError{wrapper->GetWhat(), wrapper->arguments};
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::nullopt;
}
