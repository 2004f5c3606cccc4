#pragma once

namespace BlockStore {

// What the encryption stage does when a block fails to decrypt.
struct DecryptSettings
{
    // Try every single-bit change of the ciphertext until the tag matches.
    bool bitFlipCorrection = false;
    // Return the unauthenticated output instead of failing.
    bool ignoreErrors = false;
};

} // namespace BlockStore
