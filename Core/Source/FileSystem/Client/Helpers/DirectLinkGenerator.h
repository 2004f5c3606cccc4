#pragma once

#include "Common/BasicTypes/SecureString.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

class AESCrypto;
class PathManagerBase;

// Builds the direct link of an entry: a text for the web application that names the workspace,
// the account, the entry's parent and the entry by id, and carries the entry's name encrypted
// under the link key, so the link survives a rename or a move and can still be resolved by name.
//
// The link text of version 1 ("<base>/l/1/<reference>/<name>"), read by other clients:
//   reference: URL-safe Base64 of "<workspace id>/<account>/<parent id>/<entry id>";
//   name:      URL-safe Base64 of the 12-byte IV followed by the AES-256-GCM ciphertext of the
//              stored name. The tag is not kept, so the name is not authenticated: whoever holds
//              the key can read it, and a changed link decrypts to other bytes without an error.
//
// Belongs to the file-system actor and runs only on it; no locks.
class DirectLinkGenerator
{
public:
    using Encoder = std::function<std::string(const std::string&)>;

    // `cipher` is owned; `pathManager` is not and must outlive the generator.
    DirectLinkGenerator(std::string workspaceId, std::string accountText, SecureString key,
                        Encoder encoder, std::unique_ptr<AESCrypto> cipher,
                        PathManagerBase* pathManager);
    ~DirectLinkGenerator();

    DirectLinkGenerator(const DirectLinkGenerator&) = delete;
    DirectLinkGenerator& operator=(const DirectLinkGenerator&) = delete;

    // The link of the entry at the path: the base, "/" unless the base is empty or ends with
    // "/", then "l/<version>/" and the version's parts. Throws InvalidArgumentException
    // "Requested Unsupported direct link version: <version>" for any version but 1, and what
    // CreateVersion1 throws.
    std::string Create(const std::string& base, const boost::filesystem::path& path,
                       std::int32_t version);

    // Writes the reference, "/" and the encrypted name of the entry at the path (a final
    // symbolic link is followed). Throws InvalidPathException for a path that does not resolve,
    // InvalidArgumentException "Cannot generate direct link for root entry." for the root, and
    // the cipher's CryptoException. Nothing is written when it throws.
    void CreateVersion1(const boost::filesystem::path& path, std::ostream& output);

private:
    std::string m_workspaceId;
    std::string m_accountText;
    SecureString m_key;
    Encoder m_encoder;
    std::unique_ptr<AESCrypto> m_cipher;
    PathManagerBase* m_pathManager;
};
