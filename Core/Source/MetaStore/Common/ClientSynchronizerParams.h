#pragma once

#include <functional>
#include <string>

// What the client's synchronising stage is built with.
struct ClientSynchronizerParams
{
    // While set, detected stale metadata is not reported through onStaleMetadata.
    bool suppressStaleNotification = false;
    // Called with the reason when stale metadata is detected.
    std::function<void(const std::string&)> onStaleMetadata = [](const std::string&) {};
    // Called with the reason when a conflict cannot be resolved.
    std::function<void(const std::string&)> onUnresolvableConflict = [](const std::string&) {};
};
