/*
 * Supplies the corruption handler that applies when the store's parameters name no other.
 */
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreParams.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

namespace V3 {

const ConsistentKeyStoreParams::CorruptionCallback&
ConsistentKeyStoreParams::DefaultCorruptionCallback()
{
    // Handed out by reference, so it has to outlive the call.
    static const CorruptionCallback callback = [](KeyStoreCorruptionError error,
                                                  const std::string& text) {
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Fatal))
        {
            log.Log(LogLevel::Fatal, "Detected corrupted key store! Reason: ", text);
        }
        // Outside the level check: the handler throws even when fatal logging is off, and so never
        // returns normally.
        THROW_EXCEPTION(MetadataCorruptedException(text + "(" + ToString(error) + ")"));
    };
    return callback;
}

} // namespace V3
