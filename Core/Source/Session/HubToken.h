#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <string>

// A token of the hub (a JSON Web Token) kept as the very text the hub issued, wiped when
// released. It is parsed only to check its form and to read its subject: a JWT library writes
// header and payload anew from their parsed objects, which changes the signed bytes of any token
// it did not write itself, and the hub refuses such a copy.
class HubToken
{
public:
    // The empty token: no text, no subject.
    HubToken() = default;

    // Throws InvalidArgumentException "Not a valid JWT" (without the token's text, a secret)
    // when the text is not three dot-separated parts whose first two are Base64url JSON objects.
    static HubToken Parse(const SecureString& text);

    // The text as received.
    const SecureString& Text() const { return text; }
    bool Empty() const { return text.empty(); }
    // The payload's member "sub" as text; empty when it is missing, empty or not a text.
    const std::string& Subject() const { return subject; }

private:
    SecureString text;
    std::string subject;
};
