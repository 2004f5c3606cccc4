#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProviderCommon.h"

#include <memory>

namespace V4 {

// The template without the backward key: filespace versions up to 4.
class FileMetadataTemplateProvider : public FileMetadataTemplateProviderCommon
{
public:
    using FileMetadataTemplateProviderCommon::FileMetadataTemplateProviderCommon;

    // The entry by id and its full path from the path manager; for a link, the stored target
    // (present even when empty); the file metadata, the forward key of the entry's link, its
    // extended attributes and, when the layout manager has one, the layout base pointer as of
    // the snapshot id. Throws InvalidStateException when the path manager (or, for a link, the
    // file-system manager) is missing, and whatever a source throws.
    FileMetadataTemplate GetTemplate(const FileId id) override;
};

} // namespace V4

// The V4 template plus the entry's backward key: filespace versions above 4.
class FileMetadataTemplateProvider : public V4::FileMetadataTemplateProvider
{
public:
    using V4::FileMetadataTemplateProvider::FileMetadataTemplateProvider;

    FileMetadataTemplate GetTemplate(const FileId id) override;
};

// The provider of the filespace version: V4's up to version 4, the full one above. An unset
// version (0) is first replaced by the process's known filespace version, written back into
// `version`. Throws as FilespaceContext::GetFilespaceVersion (version still unknown) and as the
// provider's constructor (Params::Validate).
std::unique_ptr<FileMetadataTemplateProviderBase>
CreateFileMetadataTemplateProvider(const FileMetadataTemplateProviderCommon::Params& params,
                                   FilespaceVersion& version);
