#include "BlockStore/Cache/CacheAdapter.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// Bodies that have not landed yet; each owner deletes its lines when its own file defines them.

namespace BlockStore {

#define ZT_CACHE_ADAPTER_PENDING THROW_EXCEPTION(NotImplementedException())

// sizing and control
CacheInfo CacheAdapter::GetCacheInfo()
{
    ZT_CACHE_ADAPTER_PENDING;
}
CachePerformance CacheAdapter::GetCachePerformance()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::ResizeToConfiguredSize()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::DropCache()
{
    ZT_CACHE_ADAPTER_PENDING;
}
PruneResult CacheAdapter::PruneCache()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::SetBackendPutLimit(unsigned int)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::SetBackendGetLimit(unsigned int)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::EnableBackendWrites()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::DisableBackendWrites()
{
    ZT_CACHE_ADAPTER_PENDING;
}
std::unordered_set<FileId> CacheAdapter::GetDirtyObjects()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::Unpin(const FileId&)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::UnpinAll()
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::ScheduleRepinAll()
{
    ZT_CACHE_ADAPTER_PENDING;
}
std::uint64_t CacheAdapter::GetPinnedPages(const ExtendedObjectId&)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::ScheduleResize(std::uint64_t)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::NotifyUnpinned(bool)
{
    ZT_CACHE_ADAPTER_PENDING;
}
bool CacheAdapter::CanExpand(std::uint64_t, std::uint64_t, std::uint64_t*)
{
    ZT_CACHE_ADAPTER_PENDING;
}
std::uint64_t CacheAdapter::GetConfiguredSize()
{
    ZT_CACHE_ADAPTER_PENDING;
}
bool CacheAdapter::GetDiskSpace(std::uint64_t*, std::uint64_t*)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::Reconfigure(const Config::SettingList&)
{
    ZT_CACHE_ADAPTER_PENDING;
}
Config::EffectiveConfigMap CacheAdapter::GetEffectiveConfig() const
{
    ZT_CACHE_ADAPTER_PENDING;
}
Config::ConfigApplyStatusList CacheAdapter::GetConfigStatus() const
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::ApplySettings(const Config::SettingList&)
{
    ZT_CACHE_ADAPTER_PENDING;
}
void CacheAdapter::LogCacheSizes()
{
    ZT_CACHE_ADAPTER_PENDING;
}

} // namespace BlockStore
