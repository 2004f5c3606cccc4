#pragma once

#include "BlockStore/LogStore/Helpers/LayoutUpgrader.h"
#include "Common/Buffers/MutableBuffer.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <boost/uuid/uuid.hpp>

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// Heals a descriptor whose object the current format cannot read, through the filespace's
// upgrader. Runs on the log store actor; may suspend its fiber.
class LayoutHealHelper
{
public:
    // The descriptor from the cache when another fiber has already healed (or read) its object;
    // else the upgrader's heal when its strategy applies. Fails (no exception) with "Healing
    // strategy failed: " and the heal's reason, or "Healing strategy not applicable".
    static HealResult Heal(const ObjectLayout::Pointer& pointer, const LayoutUpgrader& upgrader,
                           Layout::ManagerContext* context, ObjectStoreRetryStrategy retryStrategy);

    // The V2-to-V3 upgrader's collection: the descriptors (read as filespace version 7 wrote
    // them) and the data-block area of the pointer's object when its header says layout version
    // 2. An object already in version 3 has its descriptors cached and is not applicable, as is
    // anything that cannot be read or parsed (no exception), and a version-2 object whose own
    // data pointers start inside its header area. Only ObjectStoreInaccessibleException
    // propagates: a store out of reach says nothing about the object.
    static HealingData CollectV2HealingData(const ObjectLayout::Pointer& pointer,
                                            Layout::ManagerContext* context,
                                            ObjectStoreRetryStrategy retryStrategy);

    // The V2-to-V3 upgrader's heal: validates the descriptors, rewrites the object in the current
    // format under the same physical id and caches every descriptor of it. An upload that fails
    // is logged and leaves the old object in the store; the heal still succeeds for this read.
    // Fails (no exception) with the validation's reason, or "Healing upload failed: " and the
    // text of any other error.
    static HealResult HealV2ToV3(const ObjectLayout::Pointer& pointer,
                                 Layout::ManagerContext* context, HealingData data,
                                 ObjectStoreRetryStrategy retryStrategy);

    // A copy of the pointer's descriptor when the object's descriptors are sound: not empty, the
    // index within them, the descriptor not empty and the object consistent
    // (LayoutCommonHelper::CheckObjectConsistency is 0). Fails (no exception) with "Descriptors
    // are empty" or with the text of the BrokenLayoutException the failed check raised ("opId=",
    // "physId=", "index=" and "size=" or "checkResult=").
    static HealResult
    ValidateHealedDescriptor(const ObjectLayout::Pointer& pointer,
                             const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
                             Layout::ManagerContext* context);

    // Serialises header, descriptors and `data` in the current format and uploads them under the
    // object key of `physId`, replacing what is stored there, without retries. Returns false
    // (logged at warning level) when that failed.
    static bool
    WriteHealedObject(const boost::uuids::uuid& physId,
                      const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
                      const MutableBuffer& data, Layout::ManagerContext* context);
};

} // namespace BlockStore
