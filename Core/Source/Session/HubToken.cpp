#include "Session/HubToken.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/JWT/Token.h>
#include <openssl/crypto.h>

#include <string>

namespace {

struct WipedCopy
{
    explicit WipedCopy(const SecureString& secret)
        : text(secret.data(), secret.size())
    {}
    ~WipedCopy() { OPENSSL_cleanse(text.data(), text.size()); }
    WipedCopy(const WipedCopy&) = delete;
    WipedCopy& operator=(const WipedCopy&) = delete;

    std::string text;
};

} // namespace

HubToken HubToken::Parse(const SecureString& text)
{
    HubToken token;
    try
    {
        // The library reads only std::string; this copy is wiped before it is released.
        const WipedCopy copy(text);
        const Poco::JWT::Token parsed(copy.text);
        const Poco::JSON::Object& payload = parsed.payload();
        if (payload.has("sub") && payload.get("sub").isString())
        {
            token.subject = payload.getValue<std::string>("sub");
        }
    }
    catch (const Poco::Exception&)
    {
        // The library's message repeats the whole token.
        THROW_EXCEPTION(InvalidArgumentException("Not a valid JWT"));
    }
    token.text = text;
    return token;
}
