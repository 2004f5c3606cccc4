#pragma once

// Shared Key authorisation of Azure Blob requests and account shared access signatures, signed
// with HMAC-SHA256 under the decoded account key. The key and every signature stay inside: none
// is logged or put into an error text. Thread-safe.

#include "Common/BasicTypes/SecureString.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// What is signed of one request.
struct AzureSignedRequest
{
    // "GET", "PUT", ...
    std::string method;
    // The request's headers as sent; names in any letter case. The standard headers the
    // string-to-sign names and every "x-ms-" header are signed.
    std::vector<std::pair<std::string, std::string>> headers;
    // The URL's path as sent (percent-encoded), beginning with "/".
    std::string encodedPath;
    // The query's parameters, not encoded.
    std::vector<std::pair<std::string, std::string>> query;
};

// The string-to-sign of the Shared Key scheme (service version 2015-02-21 and later): the verb,
// the eleven standard headers (Content-Length empty when 0), the canonicalised headers and the
// canonicalised resource, each standard header on a line of its own.
std::string SharedKeyStringToSign(const std::string& accountName,
                                  const AzureSignedRequest& request);

// The "x-ms-" headers: names lower-cased, sorted, values trimmed with inner runs of white space
// made one blank; one "name:value\n" each.
std::string CanonicalizedHeaders(const std::vector<std::pair<std::string, std::string>>& headers);

// "/" + account + the encoded path, then for each query parameter by lower-cased name in
// ascending order "\n" + name + ":" + its values sorted and joined with ",".
std::string CanonicalizedResource(const std::string& accountName, const std::string& encodedPath,
                                  const std::vector<std::pair<std::string, std::string>>& query);

// The permissions of an account SAS as this store issues it.
struct AzureAccountSasPolicy
{
    std::chrono::system_clock::time_point expiry;
    std::string permissions = "rc";
    std::string services = "b";
    std::string resourceTypes = "o";
    std::string protocols = "https,http";
};

class AzureSharedKey
{
public:
    // Throws InvalidArgumentException "The Azure account key is not valid Base64" (never the
    // key itself) when the text does not decode.
    AzureSharedKey(std::string accountName, const std::string& base64Key);

    const std::string& AccountName() const { return m_accountName; }

    // "SharedKey <account>:<signature>".
    std::string Authorization(const AzureSignedRequest& request) const;

    // The query of an account SAS of service version "2018-03-28": "sv", "ss", "srt", "sp",
    // "se", "spr" and "sig", encoded, without a leading "?".
    std::string AccountSas(const AzureAccountSasPolicy& policy) const;

    // Base64 of the HMAC-SHA256 of the text under the decoded key.
    std::string Sign(const std::string& stringToSign) const;

private:
    std::string m_accountName;
    SecureString m_key;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" of a time (UTC).
std::string Rfc1123Date(std::chrono::system_clock::time_point time);
