#pragma once

#include "Common/FileId/FileId.h"
#include "ConfigManager/OptionalBoolean.h"
#include "Metadata/FileMetadata.h"
#include "ObjectLayout/BasePointer.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

class FileLayoutManagerBase;
class FileSystemHelper;
class TupleKeyStore;

// The file-system side of external files for the file-system actor: the checks before one is
// created, the external-files index, and reading or rewriting the base pointer that an external
// file's layout carries. Keeps no state between calls.
//
// Runs only on the file-system actor's fiber (the layout manager and the key store await the
// metadata store); the three pointers belong to the actor and must outlive the helper.
class ExternalFileSystemHelper
{
public:
    ExternalFileSystemHelper(const FileLayoutManagerBase* layoutManager, TupleKeyStore* keyStore,
                             const FileSystemHelper* fileSystemHelper);

    // The checks in this order, the first failure thrown: filespace version 9 or later
    // (FilespaceVersionException), the feature setting True (InvalidStateException), the audit
    // directory's creation rule (AuthorizationException), the external-files size and count
    // limits (NotEnoughDiskSpaceException), the name (InvalidPathException,
    // NameTooLongException), {write} on the holding directory (AuthorizationException).
    void ValidateCreation(Config::OptionalBoolean externalFilesEnabled,
                          const boost::filesystem::path& filePath) const;

    // Records the file in the index of single-object files, one record whatever was there.
    // Throws what the commit throws; nothing is written then.
    void RegisterExternalFile(const FileId& id) const;
    // Removes the file's index record: the undoing of RegisterExternalFile for a file whose
    // creation failed. Throws what the commit throws.
    void UnregisterExternalFile(const FileId& id) const;

    // The file's single-object pointer; FileSystemException "File is not a single-object
    // external file" for any other layout (an ordinary file too).
    ObjectLayout::SingleObjectPointer GetSingleObjectPointer(const FileId& id) const;

    // FileSystemException "File is not an HTTP link file" unless the file is one.
    void ValidateHttpFile(const FileId& id) const;

    // Points the HTTP link file at the encrypted URL. Throws FileSystemException "File is not an
    // HTTP link file" for another layout, HttpLinkFileSizeMismatchException when `size` is not
    // the recorded size; nothing is written when it throws.
    void UpdateHttpFileLayout(const FileId& id, const std::string& encryptedUrl,
                              std::uint64_t size) const;

private:
    // The index's writer: all it needs is the actor's key store.
    struct IndexWriter
    {
        TupleKeyStore* keyStore;
    };

    const FileLayoutManagerBase* layoutManager;
    const FileSystemHelper* fileSystemHelper;
    IndexWriter indexWriter;
};

// The metadata of a new external file: the size, both times the system clock's one reading in
// nanoseconds since 1970, lastAccessDay 1.
FileMetadata MakeExternalFileMetadata(std::uint64_t size);
