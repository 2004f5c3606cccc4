#include "Support/Hub/HubPathIndex.h"

#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Support/Hub/HubLayoutOnFirstUse.h"

#include <memory>
#include <mutex>

namespace HubTest {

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
        constexpr std::uint8_t linkedFileKind = 11;
        return KvHelperSupport::HasSpaceAndKind(key, MetadataKeySpace::DataStores, linkedFileKind);
    };
    index.builder = [layout](const ConstKeyValue& record) {
        // Only a file's global metadata record (up to version 10) or its base-pointer record
        // (from 11 on) can point at an object; every other record needs no layout, which a hub
        // serving a test of unknown version could not give.
        const bool metadata = NodeKvHelper::MetaBase::IsGlobalMetadataKey(record.key);
        if (!metadata &&
            !KvHelperSupport::HasSpaceAndKind(record.key, MetadataKeySpace::NodeRecords,
                                              NodeRecordKind::BasePointer))
        {
            return KeyValue();
        }
        // A hub of a test that never names its version serves no external files.
        const NodeKvHelper* helpers = layout->HelpersIfKnown();
        if (helpers == nullptr)
        {
            return KeyValue();
        }
        return metadata ? helpers->GetMetaHelper().MakeLinkedFileIndex(record)
                        : helpers->GetBasePointerHelper().MakeLinkedFileIndex(KeyValue(record));
    };
    hubStore.RegisterIndex(index);
}

} // namespace HubTest
