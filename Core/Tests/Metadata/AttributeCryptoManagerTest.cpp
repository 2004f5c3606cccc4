/*
 * Checks that the filespace version decides which manager Create returns, and through it whether
 * an attribute key comes from the context's forward or backward keys. An unknown version is
 * replaced by the filespace's own.
 */
#include "Metadata/KvHelpers/AttributeCryptoManager.h"

#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/V4/AttributeCryptoManager.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"

#include <typeindex>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AttributeCryptoManagerTestLocal {

using namespace MetadataTest;

namespace {

class AttributeCryptoManagerTest : public ::MetadataTest::MetadataTest
{
protected:
    AttributeCryptoManagerTest()
    {
        // The two texts differ, so the key returned tells which of the two sets was asked. F gets
        // no key, which the test of the missing key needs.
        context.fwdKeys[L] = SecureString("forward key");
        context.bwdKeys[L] = SecureString("backward key");
    }

    TestCryptoContext context;
};

TEST_F(AttributeCryptoManagerTest, VersionChoosesTheKey)
{
    const struct
    {
        std::uint16_t version;
        std::type_index type;
        const char* key;
    } cases[] = {
        {3, typeid(V4::AttributeCryptoManager), "forward key"},
        {4, typeid(AttributeCryptoManager), "backward key"},
        {11, typeid(AttributeCryptoManager), "backward key"},
        {0, typeid(AttributeCryptoManager), "backward key"}, // the context's version 11
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        const auto manager =
            AttributeCryptoManagerBase::Create(&context, FilespaceVersion(c.version));
        // Applied to a reference to the polymorphic base, typeid gives the class of the object
        // itself, not the base.
        const AttributeCryptoManagerBase& base = *manager;
        EXPECT_EQ(std::type_index(typeid(base)), c.type);
        EXPECT_EQ(manager->GetAttributeCryptoKey(L), SecureString(c.key));
    }
}

TEST_F(AttributeCryptoManagerTest, UnsetVersionFollowsTheFilespace)
{
    {
        // The scope ends with the block, so version 3 does not reach the second half of the test.
        ScopedFilespaceVersion v3{FilespaceVersion::V3};
        EXPECT_EQ(AttributeCryptoManagerBase::Create(&context, FilespaceVersion::Unknown)
                      ->GetAttributeCryptoKey(L),
                  SecureString("forward key"));
    }
    ScopedFilespaceVersion unknown{FilespaceVersion::Unknown};
    // The failure comes from Create itself, before any key is asked for.
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { AttributeCryptoManagerBase::Create(&context, FilespaceVersion::Unknown); }),
              "Querying the filespace version before it is known.");
}

TEST_F(AttributeCryptoManagerTest, MissingKeyErrorPassesThrough)
{
    const auto manager = AttributeCryptoManagerBase::Create(&context, FilespaceVersion::V3);
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { manager->GetAttributeCryptoKey(F); }),
              "Could not find fwd crypto key for " + F.ToString());
}

} // namespace

} // namespace AttributeCryptoManagerTestLocal
