// The key store's errors that a debug point can raise, entered into the process's action registry
// wherever the module is linked (DevSupport/DebugActionRegistry.h).

#include "DevSupport/DebugActionRegistry.h"
#include "KeyStore/LMDBStore/LMDBExceptions.h"

ZT_MODULE_DEBUG_ACTIONS(KeyStore)
{
    registry.RegisterRaise<KeyStoreCommitException>(
        "KeyStoreCommitException", [] { return KeyStoreCommitException("Commit failed!"); });
}
