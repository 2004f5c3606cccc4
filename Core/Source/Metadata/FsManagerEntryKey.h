#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

// The file-system managers' own records, in a scope of their own: the global EntryKey of
// Common/FileId (a parent id and a name) is another record of the same name.
namespace FsManager {

// What the file-system managers know of one entry after creating it (or after parsing a
// conflicting forward record): its forward key in clear, its ids, its type and whether it is
// shared.
//
// How it maps onto the global ::EntryKey {parent, name}: that pair names where the entry lives,
// and its forward record sits at (2, parent, 40, HMAC of the name under the parent's forward key).
// This record is what that forward record holds once decrypted: the ids, type and key of the
// entry found there. Up to filespace version 10 linkId equals fileId; from version 11 a
// directory's children lie under linkId.
struct EntryKey
{
    SecureString fwdKey;
    FileId fileId;
    LinkId linkId;
    FsEntry::Type type = FsEntry::Type::File;
    bool shared = false;
};

} // namespace FsManager
