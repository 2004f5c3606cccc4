/*
 * Checks the crypto context that encrypts, hashes, generates and looks up entry keys, first as a
 * layer over the AES cipher and then as the holder of a key chain. The base fixture builds a
 * context from shares and a cipher, and the cipher tests hold its output against bytes computed by
 * OpenSSL or by a plain AESCrypto. The chain fixture writes forward records with the context's own
 * operations, then asks for keys by file id. Ids outside the share list need a raw file-system
 * manager, which has to be set before such a lookup.
 */
#include "Metadata/FsCryptoContext.h"

#include "Common/ThrownMessage.h"
#include "Crypto/AESCrypto.h"
#include "Metadata/FileMetadataTemplate.h"
#include "Metadata/KvHelpers/FwdKvHelper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/RawFileSystemManager.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FsCryptoContextTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

std::string Bytes(const SecureString& key)
{
    return std::string(key.data(), key.size());
}

std::string Bytes(const MutableBuffer& buffer)
{
    return Text(buffer);
}

std::string RandomBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    if (size > 0)
    {
        // RAND_bytes reports success as 1. A failed expectation does not stop the helper: the
        // zero-filled string is still returned, with the test already marked as failed.
        EXPECT_EQ(
            RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)), 1);
    }
    return bytes;
}

// AES-256 in counter mode from the counter block IV || 00000002, straight from OpenSSL: what
// tagless GCM must produce, worked out without our cipher.
std::string CounterModeFromBlockTwo(const std::string& key, const std::string& iv,
                                    const std::string& text)
{
    std::string counter = iv;
    // A 12-byte IV plus these four bytes fills one 16-byte AES block. GCM with a 12-byte IV keeps
    // counter value 1 for the tag and starts the text at 2, so plain counter mode has to start
    // there too to give the same bytes.
    counter.append({'\0', '\0', '\0', '\2'});
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()),
                                 reinterpret_cast<const unsigned char*>(counter.data())),
              1);
    // One spare block for the output, cut off again at the end: 17 bytes of text get a 33-byte
    // buffer, counter mode writes 17 and the final call adds nothing, so 17 remain.
    std::string out(text.size() + 16, '\0');
    int written = 0;
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()),
                                &written, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())),
              1);
    int tail = 0;
    EXPECT_EQ(EVP_EncryptFinal_ex(context.get(),
                                  reinterpret_cast<unsigned char*>(out.data()) + written, &tail),
              1);
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

class FsCryptoContextTest : public ::MetadataTest::MetadataTest
{
protected:
    static ShareAccess Share(const FileId& id, const SecureString& fwd, const SecureString& bwd)
    {
        ShareAccess share;
        share.id = id;
        share.access.key = fwd;
        share.access.bwdKey = bwd;
        share.access.permissions = Permissions{Permissions::Full};
        return share;
    }

    std::unique_ptr<FsCryptoContext> MakeContext(const std::vector<ShareAccess>& shares = {})
    {
        return std::make_unique<FsCryptoContext>(shares, std::make_unique<AESCrypto>(), 10000);
    }
};

TEST_F(FsCryptoContextTest, StoredFormIsCounterModeFromBlockTwo)
{
    const auto context = MakeContext();
    // Around the block edges, and a name IV as entries use it (8 hash bytes and 4 zero bytes).
    std::string nameIv = RandomBytes(8);
    nameIv.append(4, '\0');
    // Length 15 leaves one byte of the first block unused, 16 fills it and 17 needs one byte of a
    // second. The 32 bytes are two whole blocks and the 100 are six blocks and 4 bytes, so a
    // counter that failed to step on from 2 would show in the longer cases.
    const struct
    {
        std::size_t length;
        std::string iv;
    } cases[] = {{1, RandomBytes(12)},  {15, RandomBytes(12)}, {16, RandomBytes(12)},
                 {17, RandomBytes(12)}, {32, nameIv},          {100, RandomBytes(12)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::string key = RandomBytes(32);
        const std::string text = RandomBytes(c.length);
        const std::string expected = CounterModeFromBlockTwo(key, c.iv, text);

        const EncryptedData encrypted =
            context->EncryptString(text, AESCryptoKey{SecureString(key), c.iv});
        EXPECT_EQ(encrypted.iv, c.iv);
        EXPECT_EQ(Bytes(encrypted.ciphertext), expected);
        EXPECT_EQ(Bytes(context
                            ->EncryptSecureString(SecureString(text),
                                                  AESCryptoKey{SecureString(key), c.iv})
                            .ciphertext),
                  expected);

        // Ciphertext made by OpenSSL alone decrypts back through the context.
        const MemRange stored(expected.data(), expected.size());
        EXPECT_EQ(context->DecryptBlob(stored, AESCryptoKey{SecureString(key), c.iv}), text);
        EXPECT_EQ(Bytes(context->DecryptKey(stored, AESCryptoKey{SecureString(key), c.iv})), text);
    }
}

TEST_F(FsCryptoContextTest, DecryptionsRefuseAnEmptyKeyWhateverTheData)
{
    const auto context = MakeContext();
    // The cipher would answer empty data with an empty result and reject a short IV with a
    // cipher error: the refusal comes first in every case.
    const std::string data32 = RandomBytes(32);
    // No data, less than a cipher block, and two whole blocks. With the two IVs that makes six
    // combinations, and both decrypt calls must refuse all of them with the same message.
    const MemRange inputs[] = {MemRange(), MemRange(data32.data(), 5),
                               MemRange(data32.data(), data32.size())};
    const std::string ivs[] = {RandomBytes(12), std::string()};
    const std::string message = "Cannot find a crypto key that decrypts the currently used object.";
    for (const MemRange& data : inputs)
    {
        for (const std::string& iv : ivs)
        {
            SCOPED_TRACE(testing::Message() << data.GetSize() << " bytes, IV " << iv.size());
            const AESCryptoKey key{SecureString(), iv};
            EXPECT_EQ(
                ThrownMessage<AuthorizationException>([&] { context->DecryptBlob(data, key); }),
                message);
            EXPECT_EQ(
                ThrownMessage<AuthorizationException>([&] { context->DecryptKey(data, key); }),
                message);
        }
    }
}

TEST_F(FsCryptoContextTest, CipherOperationsPassThrough)
{
    const auto context = MakeContext();
    const SecureString key = context->GenerateKey();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(Bytes(context->GenerateKey()), Bytes(key));

    // A key without IV draws a fresh one, and the result names it.
    const EncryptedData sealed = context->EncryptSecureString(key, AESCryptoKey{key, {}});
    // ASSERT rather than EXPECT, because the decryption below uses this IV and would fail for a
    // misleading reason if it had the wrong size.
    ASSERT_EQ(sealed.iv.size(), 12u);
    EXPECT_EQ(
        Bytes(context->DecryptKey(sealed.ciphertext.GetMemRange(), AESCryptoKey{key, sealed.iv})),
        Bytes(key));

    // Names hash as the cipher hashes them: 20 bytes, letter case folded, keyed.
    const MutableBuffer hmac = context->ComputeNameHmac("Report.TXT", key);
    EXPECT_EQ(hmac.GetSize(), 20u);
    EXPECT_EQ(Bytes(context->ComputeNameHmac("report.txt", key)), Bytes(hmac));
    EXPECT_NE(Bytes(context->ComputeNameHmac("report.txt", context->GenerateKey())), Bytes(hmac));
}

// The record cipher, counting the name HMACs it computes.
class CountingCrypto : public AESCrypto
{
public:
    // Keeps a reference to the caller's counter, so the count stays readable after the cipher has
    // been moved into a context. The counter must therefore outlive the cipher.
    explicit CountingCrypto(int& hashes)
        : hashes(hashes)
    {}

    MutableBuffer HashText(const std::string& text, const std::string& key) const override
    {
        // Both hash functions are overridden, so a name is counted whichever of them the context
        // calls. The qualified call below runs the base version without dispatching back to this
        // override.
        ++hashes;
        return AESCrypto::HashText(text, key);
    }
    MutableBuffer HashTextUnderSecureKey(const std::string& text,
                                         const SecureString& key) const override
    {
        ++hashes;
        return AESCrypto::HashTextUnderSecureKey(text, key);
    }

private:
    int& hashes;
};

TEST_F(FsCryptoContextTest, ANameHashedAgainUnderTheSameKeyIsNotHashedTwice)
{
    int hashes = 0;
    FsCryptoContext context({}, std::make_unique<CountingCrypto>(hashes), 10000);
    const AESCrypto plain;
    const SecureString first = context.GenerateKey();
    const SecureString second = context.GenerateKey();
    // The same bytes with one more at the end: only the whole key may match.
    SecureString longer = first;
    // This makes 33 bytes whose first 32 equal the first key. A lookup that compared just those 32
    // would wrongly hand back the other key's hash.
    longer.push_back('\0');
    // The flags describe a memory of just the last name and key. The second call repeats the first
    // and needs no hash; the third changes the key, and the fourth goes back to the first key and
    // is hashed again, since the third replaced it. Report.txu after report.txu is hashed too,
    // although case folding gives both the same HMAC, so names have to be compared as they are
    // passed in.
    const struct
    {
        std::string name;
        const SecureString* key;
        bool hashed;
    } calls[] = {
        {"report.txt", &first, true},  {"report.txt", &first, false},
        {"report.txt", &second, true}, {"report.txt", &first, true},
        {"report.txu", &first, true},  {"Report.txu", &first, true},
        {"Report.txu", &longer, true}, {"Report.txu", &longer, false},
        {"", &longer, true},           {"", &longer, false},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.name + " under key " + std::to_string(call.key->size()));
        const int before = hashes;
        const MutableBuffer hmac = context.ComputeNameHmac(call.name, *call.key);
        EXPECT_EQ(hashes - before, call.hashed ? 1 : 0);
        // A remembered answer has to be right as well as cheap. The plain cipher is not a
        // CountingCrypto, so working out the expected hash leaves the counter alone.
        EXPECT_EQ(Bytes(hmac), Bytes(plain.HashText(
                                   call.name, std::string(call.key->data(), call.key->size()))));
    }
}

TEST_F(FsCryptoContextTest, EntryKeysOfEachType)
{
    const auto context = MakeContext();
    for (const Type type : {Type::File, Type::Directory, Type::Link, Type::DataStream})
    {
        SCOPED_TRACE(static_cast<int>(type));
        const EntryKeyPair keys = MakeEntryKeys(type, *context);
        EXPECT_EQ(keys.fwdKey.size(), 32u);
        EXPECT_EQ(keys.bwdKey.size(), 32u);
        // Compares two truth values: the keys must differ for Directory and be the same for File,
        // Link and DataStream.
        EXPECT_EQ(Bytes(keys.fwdKey) == Bytes(keys.bwdKey), type != Type::Directory);
    }
    EXPECT_NE(Bytes(MakeEntryKeys(Type::File, *context).fwdKey),
              Bytes(MakeEntryKeys(Type::File, *context).fwdKey));
}

TEST_F(FsCryptoContextTest, TemplateKeys)
{
    const auto context = MakeContext();
    // The lengths match the literals, 20 and 21 bytes. Neither is 32, so size alone tells a
    // generated key from a template one further down.
    const SecureString fwd("template forward key", 20);
    const SecureString bwd("template backward key", 21);
    // Where the backward key must come from. A key in the template wins for Directory and File
    // alike; without one, Directory gets a new key while File and Link take the forward key.
    enum class Bwd
    {
        Template,
        Forward,
        Fresh,
    };
    const struct
    {
        Type type;
        bool templateHasBwd;
        Bwd expected;
    } cases[] = {
        {Type::Directory, true, Bwd::Template}, {Type::Directory, false, Bwd::Fresh},
        {Type::File, true, Bwd::Template},      {Type::File, false, Bwd::Forward},
        {Type::Link, false, Bwd::Forward},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.templateHasBwd);
        FileMetadataTemplate entry;
        entry.type = c.type;
        entry.fwdKey = fwd;
        if (c.templateHasBwd)
        {
            entry.bwdKey = bwd;
        }
        const EntryKeyPair keys = MakeTemplateEntryKeys(entry, c.type, *context);
        EXPECT_EQ(Bytes(keys.fwdKey), Bytes(fwd));
        switch (c.expected)
        {
        case Bwd::Template:
            EXPECT_EQ(Bytes(keys.bwdKey), Bytes(bwd));
            break;
        case Bwd::Forward:
            EXPECT_EQ(Bytes(keys.bwdKey), Bytes(fwd));
            break;
        case Bwd::Fresh:
            EXPECT_EQ(keys.bwdKey.size(), 32u);
            EXPECT_NE(Bytes(keys.bwdKey), Bytes(fwd));
            break;
        }
    }
}

// A share S (a directory below the root) and a file below it, whose forward records are made
// with the context's own cipher operations as the file-system manager makes them.
class FsCryptoContextChainTest : public FsCryptoContextTest
{
protected:
    FsCryptoContextChainTest()
        : raw(store.Store(), store.Helper())
        , context(MakeContext({Share(shareId, shareKeys.fwdKey, shareKeys.bwdKey)}))
    {
        // Both records go into one batch. The share's keys are the child keys of the first and the
        // parent keys of the second, and this overlap is what links root, share and file into a
        // chain.
        store.OnOwner([this] {
            const auto batch = store.Store().CreateWriteBatch();
            AddRecord(*batch, FileId::Root(), rootKeys, shareId, Type::Directory, shareKeys);
            AddRecord(*batch, shareId, shareKeys, fileId, Type::File, {fileKey, fileKey});
            store.Store().Commit(batch);
        });
    }

    // Writes the forward record of one entry below its parent. Three encryptions tie the keys
    // together: the entry's forward key under the parent's forward key, its backward key under its
    // own forward key, and the parent's backward key under the entry's backward key. The first two
    // lead down from a parent, the third leads up from a child.
    void AddRecord(TupleWriteBatch& batch, const FileId& parent, const EntryKeyPair& parentKeys,
                   const FileId& id, Type type, const EntryKeyPair& keys)
    {
        const std::string name = "entry " + id.ToString();
        const MutableBuffer hmac = context->ComputeNameHmac(name, parentKeys.fwdKey);
        // The first 8 of the 20 HMAC bytes, then 4 zeros, make the 12-byte IV, so it follows from
        // the name and the parent's forward key.
        std::string iv(hmac.GetBegin(), 8);
        iv.append(4, '\0');
        const auto encrypt = [&](const SecureString& plain, const SecureString& key) {
            return context->EncryptSecureString(plain, AESCryptoKey{key, iv}).ciphertext;
        };
        const MutableBuffer encryptedName =
            context->EncryptString(name, AESCryptoKey{parentKeys.fwdKey, iv}).ciphertext;
        const MutableBuffer fwdKey = encrypt(keys.fwdKey, parentKeys.fwdKey);
        const MutableBuffer bwdKey = encrypt(keys.bwdKey, keys.fwdKey);
        const MutableBuffer chainKey = encrypt(parentKeys.bwdKey, keys.bwdKey);
        // Left unset for a file, whose backward key equals its forward key; a directory has two
        // different keys and needs the element.
        std::optional<MemRange> bwdElement;
        if (type == Type::Directory)
        {
            bwdElement = bwdKey.GetMemRange();
        }
        const FwdValueParams params(encryptedName.GetMemRange(), id, id,
                                    static_cast<std::uint8_t>(type), fwdKey.GetMemRange(),
                                    bwdElement, chainKey.GetMemRange(), MemRange(), false);
        batch.Put(NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange()),
                  FwdKvHelper().MakeValue(params));
    }

    std::string FwdKey(const FileId& id)
    {
        // The lookup runs through the store's owner, like the writes in the constructor. An
        // exception thrown inside has to reach the caller, as the test below checks for it.
        return store.OnOwner([&] { return Bytes(context->GetFwdCryptoKey(id)); });
    }

    ManagerStore store{FilespaceVersion::V11};
    RawFileSystemManager raw;
    AESCrypto keyMaker;
    const FileId shareId{NodeId(1u), 40};
    const FileId fileId{NodeId(1u), 41};
    // The root's keys are nobody's: the walk above the share finds nothing and keeps its keys.
    const EntryKeyPair rootKeys{keyMaker.GenerateKey(), keyMaker.GenerateKey()};
    const EntryKeyPair shareKeys{keyMaker.GenerateKey(), keyMaker.GenerateKey()};
    // A file's backward key is its forward key.
    const SecureString fileKey = keyMaker.GenerateKey();
    // Declared last: members are initialised in declaration order, and building the context reads
    // the share's id and keys. It is also destroyed first, before the raw manager that a test may
    // have given it by pointer.
    std::unique_ptr<FsCryptoContext> context;
};

TEST_F(FsCryptoContextChainTest, KeysComeFromTheChainOnceItCanWalk)
{
    // Without the raw manager the shares still answer, and nothing else does.
    EXPECT_EQ(FwdKey(shareId), Bytes(shareKeys.fwdKey));
    EXPECT_EQ(store.OnOwner([&] { return Bytes(context->GetBwdCryptoKey(shareId, {})); }),
              Bytes(shareKeys.bwdKey));
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { FwdKey(fileId); }),
              "The key chain has no raw file-system manager to walk the backward records with");

    context->SetRawFileSystemManager(&raw);
    // The same lookup threw a moment ago, so that failure must not be remembered. The file is not
    // in the share list; its key has to come from the stored record, where it is encrypted under
    // the share's forward key.
    EXPECT_EQ(FwdKey(fileId), Bytes(fileKey));
    // The share's access data: the chain looks above the share for wider rights first.
    EXPECT_EQ(store.OnOwner([&] { return Bytes(context->GetAccessData(shareId).key); }),
              Bytes(shareKeys.fwdKey));

    // New shares replace what the chain knew.
    context->UpdateShares({});
    // Both lookups succeeded above and the raw manager is still set, so a throw here shows that
    // keys found earlier went away with the shares that led to them.
    EXPECT_THROW(FwdKey(fileId), std::exception);
    EXPECT_THROW(FwdKey(shareId), std::exception);
}

} // namespace
} // namespace FsCryptoContextTestLocal
