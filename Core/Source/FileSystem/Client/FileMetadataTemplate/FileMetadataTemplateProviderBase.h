#pragma once

#include "Common/FileId/FileId.h"
#include "Metadata/FileMetadataTemplate.h"

// Builds the template of one entry of the filespace: everything needed to create the entry again
// elsewhere. Served by the file-system actor, which forwards to the provider it owns.
class FileMetadataTemplateProviderBase
{
public:
    virtual ~FileMetadataTemplateProviderBase() = default;

    // A fresh template of the entry. Any error of a source (a missing entry, a key that cannot
    // be derived, a refused access) reaches the caller; no partial template is returned.
    virtual FileMetadataTemplate GetTemplate(const FileId id) = 0;
};
