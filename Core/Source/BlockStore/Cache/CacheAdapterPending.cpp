#include "BlockStore/Cache/CacheAdapter.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Bodies that have not landed yet; each owner deletes its lines when its own file defines them.

namespace BlockStore {

#define ZT_CACHE_ADAPTER_PENDING THROW_EXCEPTION(NotImplementedException())

} // namespace BlockStore
