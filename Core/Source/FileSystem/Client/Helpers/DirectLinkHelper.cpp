/*
 * Wires the two ends of a direct link: the generator gets the Base64 encoder, the finder the
 * matching decoder, and both get the caller's key. The coders must stay inverses, or the finder
 * can no longer read the names that a link carries.
 */
#include "FileSystem/Client/Helpers/DirectLinkHelper.h"

#include "Common/Utils/Base64.h"
#include "Crypto/AESCrypto.h"

namespace DirectLinkHelperLocal {

std::string Encode(const std::string& bytes)
{
    return Base64UrlEncode(bytes);
}

// Has the one-string signature that FsEntryFinder::Decoder expects.
std::string Decode(const std::string& text)
{
    return Base64UrlDecode(text);
}

} // namespace DirectLinkHelperLocal

namespace DirectLinkHelper {

std::unique_ptr<DirectLinkGenerator> CreateGenerator(const SecureString& key,
                                                     const Auth::LoginEnvironmentData& login,
                                                     PathManagerBase* pathManager)
{
    return std::make_unique<DirectLinkGenerator>(login.workspaceId, login.email, key,
                                                 &DirectLinkHelperLocal::Encode,
                                                 std::make_unique<AESCrypto>(), pathManager);
}

// The finder keeps its own copies of both lookups, so the caller's function objects may go away,
// but whatever they capture by reference must outlive the finder.
std::unique_ptr<FsEntryFinder> CreateFsEntryFinder(const SecureString& key,
                                                   const FsEntryFinder::EntryById& entryById,
                                                   const FsEntryFinder::EntryByPath& entryByPath,
                                                   PathManagerBase* pathManager)
{
    return std::make_unique<FsEntryFinder>(key, entryById, entryByPath,
                                           &DirectLinkHelperLocal::Decode,
                                           std::make_unique<AESCrypto>(), pathManager);
}

} // namespace DirectLinkHelper
