#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Crypto/RSACipher.h"
#include "Support/Peers/PeerProcess.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// RSA pairs for the keys tests make for their fixtures and then only read: a fixed user key of
// the test worlds, a hub's pair, the principals of the legacy encryption's cases. Each call hands
// out a pair that no other call of the process got: the next of the build's throw-away pairs,
// then, once those are used up or where the binary is in no build folder, a freshly generated
// one. Generating each was a tenth of a CPU second or more in every test process that makes them.
// The pairs are none of those of ReusedRsaKeys or of the peers, which read files of their own;
// the making of pairs is the crypto tests' to check.
class ThrowAwayRsaPairs
{
public:
    // The build's file of them.
    static constexpr const char* PairsFile = "throwaway_rsa_pairs.pem";

    // The next pair's private key, unencrypted PEM.
    static SecureString TakePrivateKey()
    {
        static std::mutex mutex;
        static std::optional<std::vector<std::string>> pairs;
        static std::size_t next = 0;
        {
            const std::lock_guard lock(mutex);
            if (!pairs)
            {
                const std::filesystem::path file = ThrowAwayKeysFile(PairsFile);
                pairs = file.empty() ? std::vector<std::string>{} : ReadKeptPairs(file);
            }
            if (next < pairs->size())
            {
                const std::string& pair = (*pairs)[next++];
                return SecureString(pair.begin(), pair.end());
            }
        }
        // Not through MakeRsaCipher: inside a life of ReusedRsaKeys that would be a pair the
        // life hands out again after it.
        const std::string pair = RSACipher(2048).WritePrivateKey(nullptr);
        return SecureString(pair.begin(), pair.end());
    }
};
