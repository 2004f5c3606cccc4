#pragma once

#include <cstdint>
#include <string>

// The S3 storage class of every object an S3 store writes.
enum class StorageClass : std::uint8_t
{
    Standard = 0,
    IntelligentTiering = 1,
};

// "standard" or "intelligentTiering"; AssertionFailedException "Unknown storage class" for any
// other value.
std::string StorageClassToString(StorageClass storageClass);
// Exactly "standard" or "intelligentTiering" (letter case matters); InvalidArgumentException
// "Unknown storage class: <text>" for any other text.
StorageClass StorageClassFromString(const std::string& text);
