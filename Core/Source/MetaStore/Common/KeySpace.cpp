#include "MetaStore/Common/KeySpace.h"

const char* GetKeySpaceName(KeySpace space) noexcept
{
    switch (space)
    {
    case KeySpaces::Empty:
        return "__empty__";
    case KeySpaces::App:
        return "App";
    case KeySpaces::VerModTime:
        return "VerModTime";
    case KeySpaces::HubTimeClient:
        return "HubTimeClient";
    case KeySpaces::SyncTimeServer:
        return "SyncTimeServer";
    case KeySpaces::SyncTimeIndex:
        return "SyncTimeIndex";
    case KeySpaces::GcTime:
        return "GcTime";
    case KeySpaces::GcRetention:
        return "GcRetention";
    case KeySpaces::SnapPhys:
        return "SnapPhys";
    case KeySpaces::SnapView:
        return "SnapView";
    case KeySpaces::CacheRange:
        return "CacheRange";
    case KeySpaces::Floating:
        return "Floating";
    case KeySpaces::SoftPin:
        return "SoftPin";
    case KeySpaces::HardPin:
        return "HardPin";
    case KeySpaces::StaleTime:
        return "StaleTime";
    case KeySpaces::Counters:
        return "Counters";
    case KeySpaces::Checksum:
        return "Checksum";
    default:
        return "Unknown";
    }
}
