/*
 * Builds the probe object's key, adding a slash only after a non-empty prefix.
 */
#include "ObjectStore/Common/ProbeObject.h"

std::string ProbeObjectKey(const std::string& objectPrefix)
{
    if (objectPrefix.empty())
    {
        return probeObjectName;
    }
    return objectPrefix + "/" + probeObjectName;
}
