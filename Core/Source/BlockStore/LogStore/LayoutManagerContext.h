#pragma once

#include "BlockStore/LogStore/HeldChainCommits.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/DescriptorLoads.h"
#include "BlockStore/LogStore/Helpers/LayoutUpgrader.h"
#include "BlockStore/LogStore/LogStorePerformance.h"
#include "BlockStore/LogStore/ObjectStoreAccessor.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"

#include <cstdint>
#include <optional>
#include <string>

class FileLayoutManagerBase;
class TupleKeyStore;

namespace ObjectLayout {
class LayoutKvHelperBase;
}

namespace BlockStore {

struct LayoutState;

namespace Layout {

// Everything one layout action of the log store (a look-up, a write, a truncation, a deletion, a
// heal) needs, built by the log store for the action and destroyed after it. The pointers lead
// into the log store and into one write operation, which outlive the context. Used only on the
// log store actor.
struct ManagerContext
{
    // The log store's operation counter after its increment; printed as "opId".
    std::uint64_t operationId = 0;
    std::string bucketName;
    // Prefix of the object keys; may be empty.
    std::string objectPrefix;
    // The log store actor's logger; the process default logger when null.
    const Logger* logger = nullptr;
    DescriptorCache* descriptorCache = nullptr;
    // The descriptor objects being read now; null: concurrent misses each read the object.
    DescriptorLoads* descriptorLoads = nullptr;
    // The write operation's layout state. For reads and block-version look-ups, a view of the
    // file's uncommitted layout (its root and pending descriptors, read instead of the stored
    // root), or null.
    LayoutState* layoutState = nullptr;
    ObjectStoreAccessor* objectStoreAccessor = nullptr;
    const FileLayoutManagerBase* fileLayoutManager = nullptr;
    // The metadata store and the helper of its layout records, for the commits that store a
    // record beside the root (HeldChainCommits); without them the root is stored alone.
    TupleKeyStore* metadataStore = nullptr;
    const ObjectLayout::LayoutKvHelperBase* layoutKvHelper = nullptr;
    // The records of committed chains this log store run knows.
    HeldChainCommits::Known* knownChains = nullptr;
    NodeId nodeId;
    LogStorePerformance* performance = nullptr;
    std::optional<LayoutUpgrader> layoutUpgrader;

    const Logger& GetLogger() const;
    // The key of an object in the bucket: the object prefix, "/" and the UUID's text, or the
    // text alone when the prefix is empty.
    std::string MakeObjectKey(const boost::uuids::uuid& physId) const;
};

} // namespace Layout
} // namespace BlockStore
