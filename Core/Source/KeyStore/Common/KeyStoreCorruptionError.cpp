/*
 * Maps a corruption code to its enumerator's name.
 */
#include "KeyStore/Common/KeyStoreCorruptionError.h"

std::string ToString(KeyStoreCorruptionError error)
{
    switch (error)
    {
    case KeyStoreCorruptionError::InvalidChecksum:
        return "InvalidChecksum";
    case KeyStoreCorruptionError::MissingChecksum:
        return "MissingChecksum";
    case KeyStoreCorruptionError::CorruptedChecksumKey:
        return "CorruptedChecksumKey";
    case KeyStoreCorruptionError::LowLevelError:
        return "LowLevelError";
    }
    // With no default label above, compilers can warn about an unhandled enumerator; a value such
    // as 4 ends here.
    return {};
}
