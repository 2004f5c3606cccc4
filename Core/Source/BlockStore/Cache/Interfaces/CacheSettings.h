#pragma once

#include "ConfigManager/SettingDefinition.h"

#include <cstdint>
#include <string>

namespace Config {

// The eleven definitions of section "DataCache", in this order: "Size" (MiB), "Enabled",
// "Persistence", "UploadDelay", "ScheduleUploadInterval", "PageIndexFlushInterval",
// "Location", "LocationEffective", "RetryResizeInterval", "Capacity" (bytes) and "Id". Only
// "Size" and "Location" are editable; only "Size" converts what users type and what they are
// shown. Built once for the life of the process (thread-safe); every call returns the same list.
const SettingDefinitionList& GetDataCacheSettings();

// The input converter of "Size": a data size whose every unit is a power of 1024 ("25G",
// "25GB" and "25GiB" alike; a bare number counts bytes) as a decimal count of MiB.
// Throws InvalidArgumentException with `errorText` as its text when the size is not a whole
// number of MiB, and the data-size parser's InvalidArgumentException for unreadable text.
std::string ParseDataCacheSize(const std::string& value, const std::string& errorText);

// The display converter of "Size": a stored MiB count as a data size in the largest binary unit
// that divides it ("25600" gives "25GiB"). Throws boost::bad_lexical_cast for other text.
std::string FormatDataCacheSize(const std::string& stored);

} // namespace Config

namespace BlockStore {

// The effective settings of the local block cache, as the block cache actor hands them to the
// cache factory and the cache. A plain value.
struct CacheSettings
{
    // The smallest cache, in pages, whatever size is asked for.
    static constexpr std::uint64_t minimumPageCount = 4;

    CacheSettings() = default;
    // A new record: only the page size and the in-memory flag set.
    CacheSettings(std::uint64_t pageSize, bool inMemory)
        : pageSize(pageSize)
        , inMemory(inMemory)
    {}

    // Sets `size` to the requested bytes, raised to four pages, and `pageCount` to the whole
    // pages in it (a remainder stays in `size` only). REQUIRES: `pageSize` is not 0.
    void SetSize(std::uint64_t requestedBytes);

    std::uint64_t pageSize = 0;
    bool inMemory = false;
    bool enabled = false;
    // Milliseconds.
    std::uint64_t uploadDelay = 0;
    // Milliseconds.
    std::uint64_t scheduleUploadInterval = 0;
    // Seconds; 0 means never.
    std::uint64_t pageIndexFlushInterval = 0;
    std::string location;
    std::string locationEffective;
    // Milliseconds.
    std::uint64_t retryResizeInterval = 0;
    std::string id;
    // Bytes.
    std::uint64_t size = 0;
    std::uint64_t pageCount = 0;
};

} // namespace BlockStore
