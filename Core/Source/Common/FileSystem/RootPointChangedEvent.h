#pragma once

#include <functional>
#include <memory>
#include <string>

// The root point (the folder shown as the filespace's root) changed.
struct RootPointChangedEvent
{
    // A shared handler, called with the mount point text. Two handlers are equal when they share
    // one function, so the one registered can be found again to deregister it.
    using Handler = std::shared_ptr<const std::function<void(const std::string& mountPoint)>>;
};
