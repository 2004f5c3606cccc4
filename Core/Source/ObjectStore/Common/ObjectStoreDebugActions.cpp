// The object-store errors that a debug point can raise, entered into the process's action
// registry wherever the module is linked (DevSupport/DebugActionRegistry.h).

#include "DevSupport/DebugActionRegistry.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"

ZT_MODULE_DEBUG_ACTIONS(ObjectStore)
{
    registry.RegisterRaise<ObjectStoreInjectedException>(
        "ObjectStoreInjectedException", [] { return ObjectStoreInjectedException(); });
    registry.RegisterRaise<ObjectStoreAccessDeniedException>(
        "ObjectStoreAccessDeniedException", [] { return ObjectStoreAccessDeniedException(); });
    registry.RegisterRaise<ObjectNotFoundException>("ObjectNotFoundException",
                                                    [] { return ObjectNotFoundException(); });
    registry.RegisterRaise<ExpiredPresignedUrlException>(
        "ExpiredPresignedUrlException", [] { return ExpiredPresignedUrlException(); });
}
