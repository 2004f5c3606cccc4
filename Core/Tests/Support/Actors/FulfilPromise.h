#pragma once

#include <exception>
#include <future>
#include <type_traits>

namespace ActorsTest {

// Runs `function()` and puts its result, or what it throws, into the promise: how a test hands
// the outcome of code run inside an actor back to the test thread.
template <typename R, typename Function>
void FulfilPromise(std::promise<R>& promise, Function& function)
{
    try
    {
        if constexpr (std::is_void_v<R>)
        {
            function();
            promise.set_value();
        }
        else
        {
            promise.set_value(function());
        }
    }
    catch (...)
    {
        promise.set_exception(std::current_exception());
    }
}

} // namespace ActorsTest
