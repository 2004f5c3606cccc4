/*
 * Supplies a layout action with its logger, falling back to the default one, and with object names
 * under its prefix.
 */
#include "BlockStore/LogStore/LayoutManagerContext.h"

#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

namespace BlockStore::Layout {

const Logger& ManagerContext::GetLogger() const
{
    return logger != nullptr ? *logger : GetDefaultLogger();
}

std::string ManagerContext::MakeObjectKey(const boost::uuids::uuid& physId) const
{
    return MakeObjectName(physId, objectPrefix);
}

} // namespace BlockStore::Layout
