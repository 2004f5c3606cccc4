/*
 * Maps a storage class to its text and back; the two functions must stay inverses, so a new class
 * needs a branch in both.
 */
#include "ObjectStore/S3Store/StorageClass.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

std::string StorageClassToString(StorageClass storageClass)
{
    switch (storageClass)
    {
    case StorageClass::Standard:
        return "standard";
    case StorageClass::IntelligentTiering:
        return "intelligentTiering";
    }
    // Reached only by a value outside the enumeration, such as 2 cast to the type.
    THROW_EXCEPTION(AssertionFailedException("Unknown storage class"));
}

StorageClass StorageClassFromString(const std::string& text)
{
    if (text == "standard")
    {
        return StorageClass::Standard;
    }
    if (text == "intelligentTiering")
    {
        return StorageClass::IntelligentTiering;
    }
    THROW_EXCEPTION(InvalidArgumentException("Unknown storage class: " + text));
}
