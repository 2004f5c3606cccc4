#include "FileSystem/Auth/UserSession/ScramContext.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoTestSupport.h"
#include "Session/Authentication/ScramException.h"

#include <Poco/JSON/Parser.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ScramContextTestLocal {
namespace {

using Auth::ScramContext;

// Reference keys made apart from this code, for the password "pencil-é" (UTF-8), the salt below
// and 15000 iterations:
//   python3 -c "import hashlib,hmac; sp=hashlib.pbkdf2_hmac('sha512','pencil-\u00e9'.encode(),
//     bytes.fromhex('5a17c0ffee0123456789abcdef001122'),15000,64);
//     ck=hmac.new(sp,b'Client Key',hashlib.sha512).digest();
//     print(ck.hex()); print(hashlib.sha512(ck).hexdigest())"
const std::string Password = "pencil-\xc3\xa9";
const std::string Salt = FromHex("5a17c0ffee0123456789abcdef001122");
const std::string ClientKey =
    FromHex("5d2ae01a1d4349e242a065fa1d692dfd488f4809a57b9b9a2c4ff246d6cf2aa4"
            "66bb2253f4bce19cbabde270cd9a71c3ee0ae8c83c8896c76f8a23c8ddda9aac");
const std::string StoredKey =
    FromHex("b65dbe6b881ec4818c2b2f5be774f2df4d771bd18f25ac661fb4b99d85a265b7"
            "66a989c650beaf2df033c5ee4aeeecfbe7326bc52469d25771881f8f27c0014c");

Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The client nonce the context opens with; read from the text, since an e-mail that is not
// UTF-8 makes it no JSON that a strict parser takes.
std::string ClientNonceOf(const ScramContext& context)
{
    const std::string text = context.GenerateClientFirst();
    const std::string key = "{\"clientNonce\":\"";
    EXPECT_EQ(text.compare(0, key.size(), key), 0) << text;
    const std::size_t end = text.find('"', key.size());
    return Base64Decode(text.substr(key.size(), end - key.size()));
}

// Base64 with a CR LF after every 72 characters, as the web service signs it.
std::string MultiLine(const std::string& singleLine)
{
    std::string text;
    for (std::size_t start = 0; start < singleLine.size(); start += 72)
    {
        text += singleLine.substr(start, 72);
        if (start + 72 <= singleLine.size())
        {
            text += "\r\n";
        }
    }
    return text;
}

Poco::JSON::Object::Ptr Challenge(const std::string& fullNonceText, int iterations,
                                  const std::string& salt = Salt)
{
    Poco::JSON::Object::Ptr reply = new Poco::JSON::Object;
    reply->set("fullNonce", fullNonceText);
    reply->set("iterations", iterations);
    reply->set("salt", Base64EncodeSingleLine(salt));
    return reply;
}

// HMAC-SHA-512 straight from the library.
std::string LibraryHmac(const std::string& key, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The web service's side: the client key recovered from the proof must hash to the stored key.
void ExpectProofVerifies(const std::string& proof, const std::string& signedEmail,
                         const std::string& fullNonce)
{
    const std::string nonceText = MultiLine(Base64EncodeSingleLine(fullNonce));
    const std::string authMessage =
        signedEmail + "," + nonceText + "," + Base64EncodeSingleLine(Salt) + ",15000," + nonceText;
    const std::string signature = LibraryHmac(StoredKey, authMessage);
    ASSERT_EQ(proof.size(), 64u);
    std::string recovered(64, '\0');
    for (std::size_t index = 0; index < 64; ++index)
    {
        recovered[index] = static_cast<char>(proof[index] ^ signature[index]);
    }
    EXPECT_EQ(ToHex(recovered), ToHex(ClientKey));
    unsigned char hash[SHA512_DIGEST_LENGTH];
    SHA512(reinterpret_cast<const unsigned char*>(recovered.data()), recovered.size(), hash);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(hash), sizeof hash)),
              ToHex(StoredKey));
}

TEST(ScramContextTest, ClientFirstCarriesTheEmailAndAFreshTwentyFourByteNonce)
{
    const ScramContext first("user@example.com", SecureString(Password));
    const ScramContext second("user@example.com", SecureString(Password));
    const std::string nonce = ClientNonceOf(first);
    EXPECT_EQ(nonce.size(), 24u);
    EXPECT_NE(nonce, ClientNonceOf(second));
    EXPECT_EQ(first.GenerateClientFirst(), "{\"clientNonce\":\"" + Base64EncodeSingleLine(nonce) +
                                               "\",\"email\":\"user@example.com\"}");
}

// What the context makes of one challenge.
struct ChallengeCase
{
    const char* name;
    std::string email;
    // The challenge, from the client nonce.
    std::function<Poco::JSON::Object::Ptr(const std::string&)> reply;
    // Empty: accepted, and the proof is checked as the web service checks it.
    std::string unauthorized;
    std::string refused;
    // The e-mail as it enters the signed text.
    std::string signedEmail = "user@example.com";
};

TEST(ScramContextTest, ChallengeTable)
{
    const std::string invalid = "Invalid server first response.";
    const std::string badNonce = "Unacceptable nonce.";
    const std::string badIterations = "Unacceptable iterations.";
    const auto withNonce = [](std::function<std::string(const std::string&)> nonce,
                              int iterations = 15000) {
        return [nonce, iterations](const std::string& client) {
            return Challenge(Base64EncodeSingleLine(nonce(client)), iterations);
        };
    };
    const auto without = [](const char* key) {
        return [key](const std::string& client) {
            Poco::JSON::Object::Ptr reply =
                Challenge(Base64EncodeSingleLine(client + "server"), 15000);
            reply->remove(key);
            return reply;
        };
    };
    const std::vector<ChallengeCase> cases = {
        {"nonce extended", "user@example.com",
         withNonce([](const std::string& c) { return c + "server part"; }), "", ""},
        {"nonce equal to the client's", "user@example.com",
         withNonce([](const std::string& c) { return c; }), "", ""},
        // 64 bytes: the signed text holds the nonce on two lines, the message on one.
        {"long nonce sent with line breaks", "user@example.com",
         [](const std::string& c) {
             std::string text = Base64EncodeSingleLine(c + std::string(40, 's'));
             text.insert(16, "\r\n");
             text.insert(40, "\n");
             return Challenge(text, 15000);
         },
         "", ""},
        {"invalid UTF-8 in the e-mail",
         "us\xff"
         "er@example.com",
         withNonce([](const std::string& c) { return c + "s"; }), "", "", "us?er@example.com"},
        {"first byte differs", "user@example.com",
         withNonce([](const std::string& c) { return char(c[0] ^ 1) + c.substr(1) + "s"; }), "",
         badNonce},
        {"last client byte differs", "user@example.com",
         withNonce([](const std::string& c) { return c.substr(0, 23) + char(c[23] ^ 0x80) + "s"; }),
         "", badNonce},
        {"nonce shorter than the client's", "user@example.com",
         withNonce([](const std::string& c) { return c.substr(0, 23); }), "", badNonce},
        {"empty nonce", "user@example.com", withNonce([](const std::string&) { return ""; }), "",
         badNonce},
        {"15000 iterations less one", "user@example.com",
         withNonce([](const std::string& c) { return c; }, 14999), "", badIterations},
        {"2100000 iterations and one", "user@example.com",
         withNonce([](const std::string& c) { return c; }, 2100001), "", badIterations},
        {"negative iterations", "user@example.com",
         withNonce([](const std::string& c) { return c; }, -1), "", badIterations},
        {"no salt", "user@example.com", without("salt"), invalid, ""},
        {"no full nonce", "user@example.com", without("fullNonce"), invalid, ""},
        {"no iterations", "user@example.com", without("iterations"), invalid, ""},
        {"iterations not a number", "user@example.com",
         [](const std::string& c) {
             Poco::JSON::Object::Ptr reply = Challenge(Base64EncodeSingleLine(c), 15000);
             reply->set("iterations", "many");
             return reply;
         },
         invalid, ""},
        {"salt not Base64", "user@example.com",
         [](const std::string& c) {
             Poco::JSON::Object::Ptr reply = Challenge(Base64EncodeSingleLine(c), 15000);
             reply->set("salt", "#!");
             return reply;
         },
         invalid, ""},
        {"null reply", "user@example.com",
         [](const std::string&) { return Poco::JSON::Object::Ptr(); }, invalid, ""},
    };
    for (const ChallengeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ScramContext context(c.email, SecureString(Password));
        const std::string clientNonce = ClientNonceOf(context);
        const Poco::JSON::Object::Ptr reply = c.reply(clientNonce);
        if (!c.unauthorized.empty())
        {
            EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                          [&] { ScramContext::ParseServerFirstResponse(reply); }),
                      c.unauthorized);
            EXPECT_EQ(
                ThrownMessage<UnauthorizedException>([&] { context.GenerateClientFinal(reply); }),
                c.unauthorized);
            continue;
        }
        if (!c.refused.empty())
        {
            EXPECT_EQ(ThrownMessage<ScramException>([&] { context.GenerateClientFinal(reply); }),
                      c.refused);
            continue;
        }
        const ScramContext::ServerFirstResponse parsed =
            ScramContext::ParseServerFirstResponse(reply);
        EXPECT_EQ(parsed.salt, Salt);
        EXPECT_EQ(parsed.iterations, 15000);
        EXPECT_EQ(parsed.nonce.substr(0, 24), clientNonce);

        const SecureString final = context.GenerateClientFinal(reply);
        const std::string finalText(final.begin(), final.end());
        const Poco::JSON::Object::Ptr message = ParseObject(finalText);
        EXPECT_EQ(message->size(), 2u);
        // Re-encoded on one line, whatever the web service sent.
        EXPECT_EQ(message->getValue<std::string>("fullNonce"),
                  Base64EncodeSingleLine(parsed.nonce));
        EXPECT_EQ(finalText.find_first_of("\r\n "), std::string::npos);
        EXPECT_LT(finalText.find("\"fullNonce\""), finalText.find("\"proof\""));
        ExpectProofVerifies(Base64Decode(message->getValue<std::string>("proof")), c.signedEmail,
                            parsed.nonce);
    }
}

} // namespace
} // namespace ScramContextTestLocal
