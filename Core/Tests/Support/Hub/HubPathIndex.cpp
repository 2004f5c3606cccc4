#include "Support/Hub/HubPathIndex.h"

#include "MetaStore/Common/IndexBuilders.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"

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

void RegisterLinkedFilesIndex(MetaStoreIndexControl& hubStore, FilespaceVersion version)
{
    auto layout = std::make_shared<LayoutOnFirstUse>(version);
    MetaStoreIndexBuilder index;
    index.filter = [](const ConstTuple& key) {
        constexpr std::uint8_t dataStoresSpace = 18;
        constexpr std::uint8_t linkedFileKind = 11;
        return key.Count() >= 2 && key.Get(0).GetType() == TupleElementType::UInt8 &&
               key.Get(0).ScalarAsUint64() == dataStoresSpace &&
               key.Get(1).GetType() == TupleElementType::UInt8 &&
               key.Get(1).ScalarAsUint64() == linkedFileKind;
    };
    index.builder = [layout](const ConstKeyValue& record) {
        // Only node records (2, file, ...) can point at an object; the rest needs no layout.
        if (record.key.Count() < 2 || record.key.Get(0).GetType() != TupleElementType::UInt8 ||
            record.key.Get(0).ScalarAsUint64() != 2)
        {
            return KeyValue();
        }
        const NodeKvHelper& helpers = layout->Helpers();
        KeyValue entry = helpers.GetMetaHelper().MakeLinkedFileIndex(record);
        if (entry.key.IsEmpty())
        {
            entry = helpers.GetBasePointerHelper().MakeLinkedFileIndex(KeyValue(record));
        }
        return entry;
    };
    hubStore.RegisterIndex(index);
}

} // namespace HubTest
