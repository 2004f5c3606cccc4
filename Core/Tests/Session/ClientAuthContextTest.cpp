/*
 * Checks the client's side of a login: the opening parameters, which challenges are accepted, and
 * the proofs made for them. Each test builds a context from a user name and a password, reads its
 * random client nonce, derives a challenge from that nonce and then asks for the proof. The order
 * matters, since a proof needs an accepted challenge and an acceptable challenge needs the nonce
 * of that same context. SCRAM proofs are verified by repeating the hub's calculation, Rozo
 * signatures by the openssl tool, so neither check relies on the context's own code.
 */
#include "Session/Authentication/ClientAuthContext.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoTestSupport.h"
#include "Crypto/RSACryptoHelper.h"
#include "Session/Authentication/ScramException.h"
#include "Session/Authentication/ScramHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ClientAuthContextTestLocal {

// Built from iterators, so the length is kept even if the text contains a zero byte.
SecureString Secret(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

// What the hub does with a SCRAM proof: it knows the stored key, recovers the client key from
// the proof and the signature of its own AuthMessage, and accepts when the client key hashes to
// the stored key.
bool HubAcceptsProof(std::string_view proof, const std::string& storedKey,
                     const std::string& userName, const std::string& clientNonce,
                     const std::string& nonce, const AuthChallengeParams::Scram& entry)
{
    // Both sides must join the same parts in the same order: user name, client nonce, challenge
    // nonce, salt, iteration count as decimal text, and the challenge nonce once more. Any
    // difference gives another signature and the proof fails.
    const std::string message = userName + "," + clientNonce + "," + nonce + "," + entry.salt +
                                "," + std::to_string(entry.iterations) + "," + nonce;
    const std::string signature = HmacSha512(storedKey, message);
    // Guards the loop below, which indexes the signature by the proof's length.
    if (proof.size() != signature.size())
    {
        return false;
    }
    std::string clientKey(proof);
    for (std::size_t index = 0; index < proof.size(); ++index)
    {
        // The proof is the client key XORed with the signature, so a second XOR gives the key
        // back. For one byte: key 0x5a and signature 0x3c make proof 0x66, and 0x66 ^ 0x3c is 0x5a
        // again.
        clientKey[index] = static_cast<char>(proof[index] ^ signature[index]);
    }
    return Sha512(clientKey) == storedKey;
}

// The challenge has no entries, so answering it derives no key. Tests that are only about the
// nonce stay fast this way.
AuthChallengeParams ChallengeFor(const std::string& nonce)
{
    AuthChallengeParams challenge;
    challenge.loginType = "DEFAULT";
    challenge.nonce = nonce;
    return challenge;
}

TEST(ClientAuthContextTest, OpensWithUserNameAndSixteenByteNonce)
{
    const ClientAuthContext first("alice", Secret("pw"));
    const ClientAuthContext second("alice", Secret("pw"));
    const AuthInitParams init = first.GetAuthInitParams();
    EXPECT_EQ("alice", init.userName);
    EXPECT_EQ(16u, init.clientNonce.size());
    // Same user and same password, yet the nonces differ: the nonce is made anew for each context
    // and does not depend on the credentials.
    EXPECT_NE(init.clientNonce, second.GetAuthInitParams().clientNonce);
}

TEST(ClientAuthContextTest, NoncePrefixTable)
{
    // Changes the lowest bit of one byte and leaves the length alone, so a refusal can only come
    // from comparing the content.
    const auto flip = [](std::string nonce, std::size_t index) {
        nonce[index] = static_cast<char>(nonce[index] ^ 0x01);
        return nonce;
    };
    struct Case
    {
        const char* what;
        // A function, because the client nonce is random and known only once the row's context
        // exists.
        std::function<std::string(const std::string&)> challengeNonce;
        bool accepted;
    };
    // A challenge nonce is accepted when it starts with the whole client nonce; equality is
    // enough. The 16-byte client nonce plus "\0srv" gives 20 accepted bytes, while its first 15
    // bytes are refused, as is an empty nonce. The zero byte in the extension must not cut the
    // nonce short.
    const Case cases[] = {
        {"equal", [](const std::string& client) { return client; }, true},
        {"extended", [](const std::string& client) { return client + std::string("\0srv", 4); },
         true},
        {"last byte changed",
         [&](const std::string& client) { return flip(client, client.size() - 1); }, false},
        {"first byte changed", [&](const std::string& client) { return flip(client + "s", 0); },
         false},
        {"one byte short",
         [](const std::string& client) { return client.substr(0, client.size() - 1); }, false},
        {"empty", [](const std::string&) { return std::string(); }, false},
    };
    for (const Case& item : cases)
    {
        ClientAuthContext context("alice", Secret("pw"));
        const std::string nonce = item.challengeNonce(context.GetAuthInitParams().clientNonce);
        if (item.accepted)
        {
            EXPECT_NO_THROW(context.SetAuthChallenge(ChallengeFor(nonce))) << item.what;
            EXPECT_EQ(nonce, context.GenerateAuthProof().nonce) << item.what;
        }
        else
        {
            EXPECT_EQ("Unacceptable nonce.", MessageOf<ScramException>([&] {
                          context.SetAuthChallenge(ChallengeFor(nonce));
                      }))
                << item.what;
            // A refused challenge is not stored, so this context still has none and cannot produce
            // a proof.
            EXPECT_THROW(context.GenerateAuthProof(), InvalidStateException) << item.what;
        }
    }
}

TEST(ClientAuthContextTest, BadChallengeKeepsTheEarlierOne)
{
    ClientAuthContext context("alice", Secret("pw"));
    const std::string client = context.GetAuthInitParams().clientNonce;
    context.SetAuthChallenge(ChallengeFor(client + "one"));
    // A second valid challenge replaces the first.
    context.SetAuthChallenge(ChallengeFor(client + "two"));
    // The client nonce is contained in this one but does not stand at its start, which is not
    // enough.
    EXPECT_THROW(context.SetAuthChallenge(ChallengeFor("x" + client)), ScramException);
    EXPECT_EQ(client + "two", context.GenerateAuthProof().nonce);
}

// The limit of four applies to both lists together: 2 + 2 passes, while 3 + 2 is refused although
// neither list alone exceeds four.
TEST(ClientAuthContextTest, ChallengeOfMoreThanFourEntriesIsRefusedBeforeAnyDerivation)
{
    struct Case
    {
        std::size_t scram;
        std::size_t rozo;
        bool accepted;
    };
    for (const Case& c : {Case{4, 0, true}, Case{0, 4, true}, Case{2, 2, true}, Case{5, 0, false},
                          Case{3, 2, false}, Case{0, 5, false}, Case{40, 40, false}})
    {
        ClientAuthContext context("alice", Secret("pw"));
        const std::string client = context.GetAuthInitParams().clientNonce;
        // Gives the context something to fall back on, so the refused rows can show that the
        // earlier challenge survives.
        context.SetAuthChallenge(ChallengeFor(client + "earlier"));
        AuthChallengeParams challenge = ChallengeFor(client + "later");
        // No password opens this text as a key, yet it is no error: the accepted rows still get
        // one proof entry for each Rozo entry.
        challenge.rozo.assign(c.rozo, AuthChallengeParams::Rozo{"not a key"});
        if (c.accepted)
        {
            // Out-of-bounds counts keep the accepted rows cheap: answering fails at once.
            challenge.scram.assign(c.scram, AuthChallengeParams::Scram{"salt", 0});
            context.SetAuthChallenge(challenge);
            if (c.scram > 0)
            {
                // The iteration count is checked when the proof is made, not when the challenge is
                // set, so the SetAuthChallenge above passes even with a count of 0.
                EXPECT_EQ(MessageOf<ScramException>([&] { context.GenerateAuthProof(); }),
                          "Unacceptable iterations.");
            }
            else
            {
                EXPECT_EQ(context.GenerateAuthProof().rozoProofs.size(), c.rozo);
            }
            continue;
        }
        // Each entry at the highest count would cost 2,100,000 rounds on the session's thread.
        challenge.scram.assign(c.scram, AuthChallengeParams::Scram{"salt", 2100000});
        // The size is checked when the challenge is set, before any entry is looked at for an
        // answer.
        EXPECT_EQ(MessageOf<ScramException>([&] { context.SetAuthChallenge(challenge); }),
                  "Unacceptable challenge size.")
            << c.scram << " + " << c.rozo;
        // The earlier challenge stays, and answering it derives nothing.
        const AuthProofParams proof = context.GenerateAuthProof();
        EXPECT_EQ(proof.nonce, client + "earlier");
        EXPECT_TRUE(proof.scramProofs.empty());
        EXPECT_TRUE(proof.rozoProofs.empty());
    }
}

TEST(ClientAuthContextTest, ScramProofsAreAcceptedByTheHubInChallengeOrder)
{
    // Contains a space and a two-byte UTF-8 character, so the password has to be used byte for
    // byte.
    const SecureString password = Secret("s3cret p\xc3\xa4ss");
    ClientAuthContext context("bob", password);
    const AuthInitParams init = context.GetAuthInitParams();
    AuthChallengeParams challenge = ChallengeFor(init.clientNonce + "hub part");
    // Both salts contain a zero byte, the first one at its very start, so a salt treated as a C
    // string would give a proof the hub refuses.
    challenge.scram = {{FromHex("00112233445566778899aabbccddeeff"), 15000},
                       {std::string("salt\0two", 8), 16000}};
    context.SetAuthChallenge(challenge);

    const AuthProofParams proof = context.GenerateAuthProof();
    EXPECT_TRUE(proof.rozoProofs.empty());
    ASSERT_EQ(2u, proof.scramProofs.size());
    // Salt and count differ between the entries, so equal proofs would mean that one entry was
    // used twice.
    EXPECT_NE(proof.scramProofs[0], proof.scramProofs[1]);
    for (std::size_t index = 0; index < 2; ++index)
    {
        const AuthChallengeParams::Scram& entry = challenge.scram[index];
        // The hub holds only this stored key; it is calculated here from the password, as the
        // hub's record would have been at registration.
        const SecureString stored =
            ScramHelper::CalculateStoredKey(password, entry.salt, entry.iterations);
        // The size of a SHA-512 digest, since key and signature are XORed byte by byte.
        EXPECT_EQ(64u, proof.scramProofs[index].size());
        EXPECT_TRUE(HubAcceptsProof(proof.scramProofs[index],
                                    std::string(stored.begin(), stored.end()), "bob",
                                    init.clientNonce, challenge.nonce, entry))
            << index;
    }
    // The proof of another password is refused.
    const SecureString other =
        ScramHelper::CalculateStoredKey(Secret("other"), challenge.scram[0].salt, 15000);
    // The counterpart to the loop above: it shows that HubAcceptsProof can refuse, so its
    // acceptances mean something.
    EXPECT_FALSE(HubAcceptsProof(proof.scramProofs[0], std::string(other.begin(), other.end()),
                                 "bob", init.clientNonce, challenge.nonce, challenge.scram[0]));
}

TEST(ClientAuthContextTest, ChallengeWithoutEntriesAndOutOfBoundsEntry)
{
    ClientAuthContext context("alice", Secret("pw"));
    const std::string nonce = context.GetAuthInitParams().clientNonce + "n";
    context.SetAuthChallenge(ChallengeFor(nonce));
    const AuthProofParams empty = context.GenerateAuthProof();
    EXPECT_EQ(nonce, empty.nonce);
    EXPECT_TRUE(empty.scramProofs.empty());
    EXPECT_TRUE(empty.rozoProofs.empty());

    AuthChallengeParams challenge = ChallengeFor(nonce);
    // 15000 is the lowest accepted count and 14999 lies just below it. The one bad entry fails the
    // whole answer, even though the entry before it is good.
    challenge.scram = {{"salt", 15000}, {"salt", 14999}};
    context.SetAuthChallenge(challenge);
    EXPECT_EQ("Unacceptable iterations.",
              MessageOf<ScramException>([&] { context.GenerateAuthProof(); }));
}

TEST(ClientAuthContextTest, OnlyTheRozoKeyThePasswordOpensSigns)
{
    const TempFolder folder;
    const SecureString password = Secret("rozo password");
    const auto unopened = MakeRsaCryptoHelper(FilespaceVersion::V10);
    const auto opened = MakeRsaCryptoHelper(FilespaceVersion::V10);
    // Protected with another password, so the context cannot open this key.
    const std::string unopenedPem = unopened->ExportKeysProtected(Secret("someone else")).second;
    const auto [publicPem, openedPem] = opened->ExportKeysProtected(password);

    ClientAuthContext context("carol", password);
    AuthChallengeParams challenge =
        ChallengeFor(context.GetAuthInitParams().clientNonce + "rozo nonce");
    challenge.rozo = {{unopenedPem}, {openedPem}};
    context.SetAuthChallenge(challenge);
    const AuthProofParams proof = context.GenerateAuthProof();
    ASSERT_EQ(2u, proof.rozoProofs.size());
    // A key that does not open leaves an empty string in its place rather than being dropped, so
    // proof positions still match the challenge entries.
    EXPECT_EQ("", proof.rozoProofs[0]);
    ASSERT_NE("", proof.rozoProofs[1]);

    folder.Write("pub.pem", publicPem);
    folder.Write("nonce.bin", challenge.nonce);
    // The proof is Base64 text, while openssl reads the signature as raw bytes.
    folder.Write("sig.bin", Base64Decode(proof.rozoProofs[1]));
    // pkeyutl verifies a digest and not a message, so the nonce is hashed in a step of its own.
    ASSERT_TRUE(folder.OpenSsl("dgst -sha256 -binary -out digest.bin nonce.bin"));
    // RSA-PSS over SHA-256; with "auto" the salt length is taken from the signature itself.
    const std::string verify = "pkeyutl -verify -pubin -inkey pub.pem -in digest.bin "
                               "-sigfile sig.bin -pkeyopt digest:sha256 "
                               "-pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:auto";
    EXPECT_TRUE(folder.OpenSsl(verify)) << folder.Read("openssl.log");
    // The signature is of the challenge nonce, not of anything else.
    folder.Write("nonce.bin", challenge.nonce + "x");
    // The digest has to be made again from the changed nonce; otherwise the old digest.bin would
    // be verified a second time and pass.
    ASSERT_TRUE(folder.OpenSsl("dgst -sha256 -binary -out digest.bin nonce.bin"));
    EXPECT_FALSE(folder.OpenSsl(verify));
}

} // namespace ClientAuthContextTestLocal
