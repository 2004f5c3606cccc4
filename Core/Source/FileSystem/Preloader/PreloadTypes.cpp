/*
 * Maps a preload type to its name and to its group; a value outside the enumeration gets a
 * fallback name but makes the group lookup throw.
 */
#include "FileSystem/Preloader/PreloadTypes.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

std::string PreloadTypeToString(PreloadType type)
{
    switch (type)
    {
    case PreloadType::Simulation:
        return "simulation";
    case PreloadType::Pin:
        return "pin";
    case PreloadType::Unpin:
        return "unpin";
    case PreloadType::PreHydration:
        return "pre-hydration";
    }
    return "unknown";
}

PreloadGroup GetPreloadGroup(PreloadType type)
{
    switch (type)
    {
    case PreloadType::Simulation:
    case PreloadType::Pin:
    case PreloadType::Unpin:
        return PreloadGroup::Standard;
    case PreloadType::PreHydration:
        return PreloadGroup::PreHydration;
    }
    // Reached only by a value outside the enumeration: 7 cast to PreloadType gives "Unknown
    // preload type: 7".
    THROW_EXCEPTION(AssertionFailedException("Unknown preload type: " +
                                             std::to_string(static_cast<unsigned>(type))));
}
