#pragma once

// The node key helpers of the filespace version that the stand-in hub reads its records in.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <memory>
#include <mutex>

namespace HubTest {

// The helpers of the layout, made when the first forward record needs them: the hub starts
// before the test that it serves has set its filespace version.
class LayoutOnFirstUse
{
public:
    explicit LayoutOnFirstUse(FilespaceVersion version)
        : version(version)
    {}

    // Throws AssertionFailedException while neither the version nor the process's is known.
    const NodeKvHelper& Helpers()
    {
        const std::lock_guard lock(mutex);
        if (!helpers)
        {
            helpers = NodeKvHelper::Create(version);
        }
        return *helpers;
    }

    // The same, or null while the version is not known yet.
    const NodeKvHelper* HelpersIfKnown()
    {
        try
        {
            return &Helpers();
        }
        catch (const AssertionFailedException&)
        {
            return nullptr;
        }
    }

private:
    std::mutex mutex;
    FilespaceVersion version;
    std::unique_ptr<NodeKvHelper> helpers;
};

} // namespace HubTest
