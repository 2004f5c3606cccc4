#include "FileSystem/Client/Helpers/FsEntryFinder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/EncryptedData.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/PathManagerBase.h"

#include <utility>

namespace FsEntryFinderLocal {

// A name from a link or a request is joined to a path: anything but one component would
// reach another entry than the one the link names (an empty name, the parent itself).
// "." and ".." are ordinary stored names and are not special here.
bool IsOnePathComponent(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace FsEntryFinderLocal

FsEntryFinder::FsEntryFinder(SecureString key, EntryById entryById, EntryByPath entryByPath,
                             Decoder decoder, std::unique_ptr<AESCrypto> cipher,
                             PathManagerBase* pathManager)
    : m_key(std::move(key))
    , m_entryById(std::move(entryById))
    , m_entryByPath(std::move(entryByPath))
    , m_decoder(std::move(decoder))
    , m_cipher(std::move(cipher))
    , m_pathManager(pathManager)
{}

FsEntryFinder::~FsEntryFinder() = default;

FsEntry FsEntryFinder::Find(const GetEntryHintParams& hint)
{
    try
    {
        return m_entryById(hint.entryId);
    }
    catch (const InvalidPathException&)
    {
        // The id no longer names a reachable entry: it may have been deleted and created again
        // under the same name, which the lookup by name below finds.
    }

    const std::string name = hint.isNameEncrypted ? DecryptName(hint.entryName) : hint.entryName;
    if (!FsEntryFinderLocal::IsOnePathComponent(name))
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The entry name of a direct link must be one path component."));
    }
    const boost::filesystem::path parentPath = m_pathManager->GetEntryPath(hint.parentId);
    return m_entryByPath(parentPath / name);
}

std::string FsEntryFinder::DecryptName(const std::string& encoded) const
{
    const EncryptedData blob = EncryptedData::FromString(m_decoder(encoded));
    // The blob carries no tag: the decryption checks none.
    return m_cipher->DecryptBlob(blob.ciphertext.GetMemRange(), {m_key, blob.iv});
}
