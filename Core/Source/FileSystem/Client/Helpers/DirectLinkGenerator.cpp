/*
 * Assembles a direct link from a base, a version and two encoded parts, one naming the entry by
 * ids and one carrying its encrypted name. Create writes the frame and checks the version, then
 * CreateVersion1 resolves the path and appends the parts.
 */
#include "FileSystem/Client/Helpers/DirectLinkGenerator.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/AESCrypto.h"
#include "FileSystem/Client/PathManagerBase.h"

#include <sstream>
#include <utility>

DirectLinkGenerator::DirectLinkGenerator(std::string workspaceId, std::string accountText,
                                         SecureString key, Encoder encoder,
                                         std::unique_ptr<AESCrypto> cipher,
                                         PathManagerBase* pathManager)
    : m_workspaceId(std::move(workspaceId))
    , m_accountText(std::move(accountText))
    , m_key(std::move(key))
    , m_encoder(std::move(encoder))
    , m_cipher(std::move(cipher))
    , m_pathManager(pathManager)
{}

// Defined here, where AESCrypto is a complete type, as the owning unique_ptr needs that to delete
// it.
DirectLinkGenerator::~DirectLinkGenerator() = default;

std::string DirectLinkGenerator::Create(const std::string& base,
                                        const boost::filesystem::path& path, std::int32_t version)
{
    std::ostringstream link;
    link << base;
    if (!base.empty() && base.back() != '/')
    {
        link << '/';
    }
    link << "l/" << version << '/';
    // The text so far sits in a local stream, so throwing here hands out no partial link.
    if (version != 1)
    {
        THROW_EXCEPTION(InvalidArgumentException("Requested Unsupported direct link version: " +
                                                 std::to_string(version)));
    }
    CreateVersion1(path, link);
    return link.str();
}

void DirectLinkGenerator::CreateVersion1(const boost::filesystem::path& path, std::ostream& output)
{
    const FsEntry entry = m_pathManager->GetEntry(path, QueryPathFlags::FollowLink);
    if (entry.fileId == FileId::Root())
    {
        THROW_EXCEPTION(InvalidArgumentException("Cannot generate direct link for root entry."));
    }
    // Looked up from the resolved entry's id, not the path text, so a followed link yields its
    // target's parent.
    const FileId parentId = m_pathManager->GetEntryParentId(entry.fileId);

    // An empty IV makes the cipher draw a fresh one: two links to one entry differ in their name
    // part, and no IV is ever reused under the link key.
    const std::string name = m_encoder(m_cipher->EncryptString(entry.name, {m_key, {}}).ToString());
    // The slashes are encoded along with the ids, so the reference stays one path segment.
    const std::string reference = m_encoder(m_workspaceId + "/" + m_accountText + "/" +
                                            parentId.ToString() + "/" + entry.fileId.ToString());
    // Written last, after every call that can fail to produce a part.
    output << reference << '/' << name;
}
