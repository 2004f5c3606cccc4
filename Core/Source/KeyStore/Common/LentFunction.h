#pragma once

#include <memory>
#include <type_traits>
#include <utility>

template <typename Signature>
class LentFunction;

// A callable lent to one call: a pointer to the caller's callable and one to a function that
// invokes it, nothing copied and nothing allocated, which a read that hands out a record in place
// can afford where std::function's set-up would be a noticeable share of the read. It does not
// own the callable: valid only while the callable it was made from lives, so take it as a
// parameter and never keep it.
template <typename Result, typename... Args>
class LentFunction<Result(Args...)>
{
public:
    template <typename Callable,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, LentFunction>>>
    LentFunction(Callable&& callable) noexcept // NOLINT: lent implicitly, as a lambda argument
        : object(const_cast<void*>(static_cast<const void*>(std::addressof(callable))))
        , invoke([](void* target, Args... args) -> Result {
            return (*static_cast<std::remove_reference_t<Callable>*>(target))(
                std::forward<Args>(args)...);
        })
    {}

    Result operator()(Args... args) const { return invoke(object, std::forward<Args>(args)...); }

private:
    void* object;
    Result (*invoke)(void*, Args...);
};
