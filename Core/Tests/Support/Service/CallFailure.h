#pragma once

// Reading the outcome of a proxy call started from a test (ActorsTest::SendCall) without blocking:
//
//     EXPECT_EQ(ServiceTest::FailureOf<TimeoutException>(future), "Probe: ...");

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <string>

namespace ServiceTest {

template <typename T>
bool IsReady(const std::future<T>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The plain message of the exception of class E that the future holds; a test failure when it
// is still pending, holds a value or another exception.
template <typename E, typename T>
std::string FailureOf(std::future<T>& future)
{
    if (!IsReady(future))
    {
        ADD_FAILURE() << "the call is still pending";
        return {};
    }
    try
    {
        future.get();
        ADD_FAILURE() << "the call succeeded";
    }
    catch (const E& error)
    {
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapped != nullptr ? wrapped->GetWhat() : error.what();
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "another exception: " << error.what();
    }
    return {};
}

} // namespace ServiceTest
