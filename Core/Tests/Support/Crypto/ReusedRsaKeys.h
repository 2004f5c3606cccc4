#pragma once

#include "Crypto/RSACipher.h"
#include "Support/Peers/PeerProcess.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// For its life, the RSA pairs this process makes are the pairs an earlier life made, in the same
// order, and new ones only past them; protected private keys take few PBKDF2 rounds. The
// principal and client tests make a root, users and a hub key in every test, and generating each
// pair and deriving each wrap key cost most of their time. Pairs still differ within one life (a
// life nested in another goes on where the outer one is), so every principal keeps a key of its
// own; the making and the product's rounds are the crypto tests' to check.
//
// The first life of a process that kept no pairs of its own (Keep) takes the build's throw-away
// pairs (TestKeys/reused_rsa_keys.pem) as the pairs an earlier life made: generating its first
// pairs was a second or two of CPU in every test process that makes principals. The peers take
// pairs from other files, so none of theirs is one of these.
class ReusedRsaKeys
{
public:
    ReusedRsaKeys()
    {
        Pool& pool = ThePool();
        const std::lock_guard lock(pool.mutex);
        if (pool.lives == 0 && !pool.primed)
        {
            pool.primed = true;
            if (pool.pairs.empty())
            {
                if (const auto file = ThrowAwayKeysFile(ReusedPairsFile); !file.empty())
                {
                    pool.pairs = ReadKeptPairs(file);
                }
            }
        }
        if (pool.lives++ == 0)
        {
            pool.next = 0;
            SetRsaKeyMakingOverride(&pool);
        }
    }

    ~ReusedRsaKeys()
    {
        Pool& pool = ThePool();
        const std::lock_guard lock(pool.mutex);
        if (--pool.lives == 0)
        {
            SetRsaKeyMakingOverride(nullptr);
        }
    }

    ReusedRsaKeys(const ReusedRsaKeys&) = delete;
    ReusedRsaKeys& operator=(const ReusedRsaKeys&) = delete;

    // Low, and still above the library's floor of one.
    static constexpr int Rounds = 1000;

    // The build's file of pairs for the first life.
    static constexpr const char* ReusedPairsFile = "reused_rsa_keys.pem";

    // Pairs made before this process (PEM private keys), handed out first, before any an
    // earlier life made: for a test peer's process that would otherwise generate each pair it
    // needs afresh, given throw-away pairs of the tests'. Only while no life lasts.
    static void Keep(std::vector<std::string> privateKeys)
    {
        Pool& pool = ThePool();
        const std::lock_guard lock(pool.mutex);
        if (pool.lives != 0)
        {
            throw std::logic_error("pairs are kept only while no life of reused pairs lasts");
        }
        // The pool is not set: nothing reads its pairs meanwhile.
        privateKeys.insert(privateKeys.end(), pool.pairs.begin(), pool.pairs.end());
        pool.pairs = std::move(privateKeys);
    }

    // Inside a life: the pairs handed out while one lasts are handed out again after it, for
    // the rounds of a loop that each start a filespace and stop it again. What was made before
    // it keeps pairs no round takes. Not beside a making on another thread.
    class Round
    {
    public:
        Round() { startedAt = Exchange(std::nullopt); }

        ~Round() { Exchange(startedAt); }

        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;

    private:
        // The pool's `next`, set to `to` when given. `next` changes only under the override's
        // lock or while the pool is not set: it is unset meanwhile.
        static std::size_t Exchange(std::optional<std::size_t> to)
        {
            RsaKeyMakingOverride* const set = SetRsaKeyMakingOverride(nullptr);
            const std::size_t was = ThePool().next;
            if (to)
            {
                ThePool().next = *to;
            }
            SetRsaKeyMakingOverride(set);
            return was;
        }

        std::size_t startedAt = 0;
    };

private:
    struct Pool : RsaKeyMakingOverride
    {
        // Under the override's lock alone: `next` and `pairs` change only there, or while the
        // pool is not set.
        std::unique_ptr<RSACipher> NextPair() override
        {
            if (next < pairs.size())
            {
                return std::make_unique<RSACipher>(PrivateKey{pairs[next++]});
            }
            auto pair = std::make_unique<RSACipher>(2048);
            pairs.push_back(pair->WritePrivateKey(nullptr));
            ++next;
            return pair;
        }

        int PrivateKeyPbkdf2Rounds() const override { return Rounds; }

        // Guards `lives` and `primed`.
        std::mutex mutex;
        std::size_t lives = 0;
        // Whether a first life looked for the build's pairs.
        bool primed = false;
        std::size_t next = 0;
        std::vector<std::string> pairs;
    };

    static Pool& ThePool()
    {
        static Pool pool;
        return pool;
    }
};
