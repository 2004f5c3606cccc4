#include "Support/Hub/HubPathIndex.h"

#include "MetaStore/Common/IndexBuilders.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <memory>
#include <mutex>

namespace HubTest {

namespace {

// The helpers of the layout, made when the first forward record needs them: the hub starts
// before the test that it serves has set its filespace version.
class LayoutOnFirstUse
{
public:
    explicit LayoutOnFirstUse(FilespaceVersion version)
        : version(version)
    {}

    const NodeKvHelper& Helpers()
    {
        const std::lock_guard lock(mutex);
        if (!helpers)
        {
            helpers = NodeKvHelper::Create(version);
        }
        return *helpers;
    }

private:
    std::mutex mutex;
    FilespaceVersion version;
    std::unique_ptr<NodeKvHelper> helpers;
};

} // namespace

void RegisterPathIndex(MetaStoreIndexControl& hubStore, FilespaceVersion version)
{
    auto layout = std::make_shared<LayoutOnFirstUse>(version);
    MetaStoreIndexBuilder index;
    index.filter = &NodeKvHelper::BwdBase::IsBwdKey;
    index.builder = [layout](const ConstKeyValue& record) {
        // Every other record of the store (the hub's own, tests' text keys) has no entry, and
        // needs no layout.
        if (!NodeKvHelper::FwdBase::IsFwdKey(record.key))
        {
            return KeyValue();
        }
        return layout->Helpers().GetFwdHelper().MakeBwdKeyValue(record);
    };
    hubStore.RegisterIndex(index);
}

} // namespace HubTest
