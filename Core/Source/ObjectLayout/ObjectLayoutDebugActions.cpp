// The layout errors that a debug point can raise, entered into the process's action registry
// wherever the module is linked (DevSupport/DebugActionRegistry.h).

#include "DevSupport/DebugActionRegistry.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"

ZT_MODULE_DEBUG_ACTIONS(ObjectLayout)
{
    registry.RegisterRaise<UnsupportedLayoutFeatureException>(
        "UnsupportedLayoutFeatureException",
        [] { return UnsupportedLayoutFeatureException("Unsupported file layout feature."); });
}
