#pragma once

#include <memory>

// The polymorphic object a prefetch plug-in attaches to its prefetches.
class PrefetchContextObject
{
public:
    virtual ~PrefetchContextObject() = default;

    // An independent copy of the object.
    virtual std::unique_ptr<PrefetchContextObject> Clone() const = 0;
};

// An opaque, copyable handle to a plug-in's context object, or to nothing. Copying the handle
// clones the object, so every holder owns its own copy; the components that carry the handle never
// look inside.
class PrefetchContext
{
public:
    PrefetchContext() noexcept = default;
    explicit PrefetchContext(std::unique_ptr<PrefetchContextObject> object) noexcept
        : object(std::move(object))
    {}

    PrefetchContext(const PrefetchContext& other)
        : object(other.object ? other.object->Clone() : nullptr)
    {}
    PrefetchContext& operator=(const PrefetchContext& other)
    {
        if (this != &other)
        {
            object = other.object ? other.object->Clone() : nullptr;
        }
        return *this;
    }
    PrefetchContext(PrefetchContext&&) noexcept = default;
    PrefetchContext& operator=(PrefetchContext&&) noexcept = default;

    bool IsEmpty() const { return !object; }

    // The held object; null when empty.
    const PrefetchContextObject* Get() const { return object.get(); }

private:
    std::unique_ptr<PrefetchContextObject> object;
};
