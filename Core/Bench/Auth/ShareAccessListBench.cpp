// Loading a user's share list (CollectShareAccessList over 1,000 access entries of one principal
// in the in-memory tuple store) against the floor of the same work in the raw library: 1,000
// RSA-2048 private decryptions (OAEP, SHA-1) of one block each with OpenSSL's EVP interface.
// Both sides run alternately in one loop (see Metadata/AlternatingRatio.h); "ratio" is ours over
// the bare decryptions.

#include "Auth/RawRsa.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/AlternatingRatio.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ShareAccessListBenchLocal {

// Sets the number of grants, the number of ciphertext blocks and the expected list size alike, so
// both sides keep handling equally many entries when it changes.
constexpr int EntryCount = 1000;

// Key source for one principal. It shares ownership of the key, so the key lives at least as long
// as the provider.
class SingleKeyProvider : public Auth::UserCryptoProvider
{
public:
    SingleKeyProvider(const boost::uuids::uuid& principal, std::shared_ptr<RSACryptoBase> key)
        : principal(principal)
        , key(std::move(key))
    {}

    // Ids other than the known principal are left out without an error, and a repeated id gives a
    // repeated entry: {user, other, user} yields two stores.
    CryptoStores GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const override
    {
        CryptoStores stores;
        for (const auto& id : principals)
        {
            if (id == principal)
            {
                stores.emplace_back(id, key);
            }
        }
        return stores;
    }

    // Unlike the lookup above, this ignores the id and hands out the key for whichever principal
    // is asked.
    std::shared_ptr<RSACryptoBase> GetRootUserCrypto(const boost::uuids::uuid&) const override
    {
        return key;
    }

private:
    boost::uuids::uuid principal;
    std::shared_ptr<RSACryptoBase> key;
};

using RawRsa::ContextPtr;
using RawRsa::PKeyPtr;
using RawRsa::ReadPrivateKey;

void CollectShareAccessListOverThousandEntries(benchmark::State& state)
{
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V6);
    const boost::uuids::uuid user{{0x42, 1}};
    const std::shared_ptr<RSACryptoHelper> key = MakeRsaCryptoHelper(FilespaceVersion::V6);
    SingleKeyProvider provider(user, key);
    TupleMemKeyStore store;
    // The manager gets bare pointers, so the provider and the store are declared first and outlive
    // it.
    Auth::AccessManager manager(&provider, &store);

    auto batch = store.CreateWriteBatch();
    const std::string shareKey(32, 's');
    for (int i = 0; i < EntryCount; ++i)
    {
        ShareAccess share;
        // Ids run from 1 to 1000 and names from "share 0" to "share 999", so no two entries
        // coincide and the size check below can expect the full count.
        share.id = FileId(NodeId(3u), static_cast<std::uint64_t>(i + 1));
        share.name = "share " + std::to_string(i);
        share.access.key = SecureString(shareKey.data(), shareKey.size());
        share.access.permissions = Permissions{Permissions::Read};
        manager.GrantAccess(user, share, batch);
    }
    // The grants are gathered in one batch and must be committed before the measured loop reads
    // them.
    store.Commit(batch);

    // The floor: one private decryption per entry, of a block of the same plaintext size.
    const PKeyPtr privateKey = ReadPrivateKey(key->ExportKeys().second);
    // A context is initialised for one operation, so each direction needs its own.
    const ContextPtr encrypt = RawRsa::MakeRsaContext(privateKey.get(), false);
    const ContextPtr decrypt = RawRsa::MakeRsaContext(privateKey.get(), true);
    // "share 100" is nine characters long, as are 900 of the 1,000 granted names (100 to 999).
    const Tuple plain =
        Auth::MakeAccessEntryValue("share 100", MemRange(shareKey.data(), shareKey.size()),
                                   Permissions{Permissions::Read}, std::nullopt);
    std::vector<std::vector<unsigned char>> blocks;
    for (int i = 0; i < EntryCount; ++i)
    {
        std::size_t size = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(plain.GetData());
        // With a null output this call only reports the largest block size; the second call
        // encrypts and sets the real length.
        EVP_PKEY_encrypt(encrypt.get(), nullptr, &size, in, plain.GetSize());
        std::vector<unsigned char> block(size);
        EVP_PKEY_encrypt(encrypt.get(), block.data(), &size, in, plain.GetSize());
        block.resize(size);
        blocks.push_back(std::move(block));
    }
    std::vector<unsigned char> out(512);

    MetadataBench::RunRatio(
        state, "CollectShareAccessList", "rsa_private_decrypt",
        [&] {
            ShareAccessList shares = Auth::CollectShareAccessList({{user, key.get()}}, manager);
            if (shares.size() != EntryCount)
            {
                state.SkipWithError("wrong share count");
            }
            benchmark::DoNotOptimize(shares);
        },
        [&] {
            for (const auto& block : blocks)
            {
                // The call takes the buffer's capacity in size and overwrites it with the
                // plaintext length, so it is reset for each block; otherwise the next call would
                // see too small a buffer.
                std::size_t size = out.size();
                EVP_PKEY_decrypt(decrypt.get(), out.data(), &size, block.data(), block.size());
                benchmark::DoNotOptimize(out.data());
            }
        });
}

BENCHMARK(CollectShareAccessListOverThousandEntries)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace ShareAccessListBenchLocal
