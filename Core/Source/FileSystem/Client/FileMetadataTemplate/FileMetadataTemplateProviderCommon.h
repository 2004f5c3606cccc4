#pragma once

#include "Actors/ActorRef.h"
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProviderBase.h"

#include <cstdint>

class Actor;
class FileAttributeManager;
class FileLayoutManagerBase;
class FileSystemInternal;
class FileSystemManagerBase;
class FsCryptoContextBase;
class PathManagerBase;

// What every template provider holds: the sources a template is read from. The operation itself
// is left to the version's provider.
class FileMetadataTemplateProviderCommon : public FileMetadataTemplateProviderBase
{
public:
    // None of the pointed-to objects is owned: they are the owning file-system actor's members
    // and outlive the provider.
    struct Params
    {
        // The file-system actor that owns the provider.
        Actor* owner = nullptr;
        // The entry's file metadata.
        FileSystemInternal* fileSystemInternal = nullptr;
        // The entry's forward and backward keys.
        FsCryptoContextBase* cryptoContext = nullptr;
        // The entry's extended attributes.
        FileAttributeManager* attributeManager = nullptr;
        // The layout base pointer of the entry's data.
        FileLayoutManagerBase* layoutManager = nullptr;
        // A link's stored target; optional.
        FileSystemManagerBase* fileSystemManager = nullptr;
        // The entry record and its full path; optional.
        PathManagerBase* pathManager = nullptr;
        // The file-system context's first service reference, kept alive for the provider's life.
        ActorRef serviceRef;
        // The snapshot the layout is read from; -1 for the live filespace.
        std::int32_t snapshotId = -1;

        // Throws InvalidArgumentException "Invalid argument" unless the owner, the file-system
        // internals, the crypto context, the attribute and layout managers and the service
        // reference are all set. The file-system and path managers are not required here: the
        // owning actor always passes both, and the operations that need them refuse without them.
        void Validate() const;
    };

    // Copies the parameters and validates them (see Params::Validate).
    explicit FileMetadataTemplateProviderCommon(const Params& params);

protected:
    const Params& GetParams() const { return m_params; }

private:
    Params m_params;
};
