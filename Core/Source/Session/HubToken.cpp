#include "Session/HubToken.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/JWT/Token.h>

HubToken HubToken::Parse(const std::string& text)
{
    HubToken token;
    try
    {
        const Poco::JWT::Token parsed(text);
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
    token.text = SecureString(text.data(), text.size());
    return token;
}
