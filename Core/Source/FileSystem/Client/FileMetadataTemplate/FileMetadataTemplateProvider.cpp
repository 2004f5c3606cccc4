/*
 * Reads an existing entry's record, path, metadata, keys, attributes and layout from their
 * separate sources into one template. The factory picks the provider by filespace version: the V4
 * class does all the shared reading, and the class outside the namespace calls it and then adds
 * the backward key. Both read from the parameters that their common base copied and validated.
 */
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProvider.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Client/PathManagerBase.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FsCryptoContextBase.h"

#include <variant>

namespace V4 {

FileMetadataTemplate FileMetadataTemplateProvider::GetTemplate(const FileId id)
{
    const Params& params = GetParams();
    // Both managers are optional in the parameters, but no template can be read without them:
    // refuse clearly instead of following a null pointer.
    if (params.pathManager == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("No path manager to read a template from."));
    }
    // The entry is read first because later steps depend on it: its type decides whether a link
    // target is read, and its link id selects the forward key and the attributes.
    const FsEntry entry = params.pathManager->GetEntryById(id);

    FileMetadataTemplate result;
    result.type = entry.type;
    result.fileId = id;
    result.path = params.pathManager->GetEntryPath(id).string();
    if (entry.type == FsEntry::Type::Link)
    {
        if (params.fileSystemManager == nullptr)
        {
            THROW_EXCEPTION(
                InvalidStateException("No file-system manager to read a link target from."));
        }
        // A link's template carries a target even when the stored one is empty.
        result.linkTarget.emplace();
        // The call writes through the optional's string, so the emplace has to come first.
        params.fileSystemManager->TryGetLinkTarget(id, &*result.linkTarget);
    }
    params.fileSystemInternal->GetFileMetadata(id, &result.fileMetadata);
    result.fwdKey = params.cryptoContext->GetFwdCryptoKey(entry.linkId);
    result.attributes = params.attributeManager->GetAttributes(entry.linkId, id);
    const LayoutInfo layout = params.layoutManager->GetLayoutInfo(id, params.snapshotId);
    // Without a base pointer, result.layout keeps its default state.
    if (!std::holds_alternative<ObjectLayout::NoBasePointer>(layout.basePointer))
    {
        result.layout = layout.basePointer;
    }
    return result;
}

} // namespace V4

FileMetadataTemplate FileMetadataTemplateProvider::GetTemplate(const FileId id)
{
    // The qualified name bypasses virtual dispatch; a plain GetTemplate(id) would call this
    // override again without end.
    FileMetadataTemplate result = V4::FileMetadataTemplateProvider::GetTemplate(id);
    result.bwdKey = GetParams().cryptoContext->GetBwdCryptoKey(LinkId(id), FsEntryHints());
    return result;
}

std::unique_ptr<FileMetadataTemplateProviderBase>
CreateFileMetadataTemplateProvider(const FileMetadataTemplateProviderCommon::Params& params,
                                   FilespaceVersion& version)
{
    // This has to come before the comparison below: Unknown is 0, so it would count as a version
    // up to 4 and silently select the provider that leaves out the backward key.
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version <= FilespaceVersion::V4)
    {
        return std::make_unique<V4::FileMetadataTemplateProvider>(params);
    }
    return std::make_unique<FileMetadataTemplateProvider>(params);
}
