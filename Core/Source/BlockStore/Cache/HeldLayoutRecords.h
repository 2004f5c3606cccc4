#pragma once

#include "Common/FileId/FileId.h"
#include "KeyStore/Common/KeyStore.h"
#include "Metadata/FileMetadataOperation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace BlockStore {

// What the write-back keeps of a file whose uploaded pages it turned clean while the store below
// still holds their layout uncommitted: the layout as the store reported it, the file's held
// metadata change and the newest dirty time of those pages. One record ("L", file id) holding
// (uint8 form 1, bytes layout, uint8 change kind, bytes change, uint64 newest time): kind 0 for no
// change (its bytes empty), 1 for a plain one, 2 for a truncation, stored as its plain form.
// Written in the transaction that turns the pages clean and erased in the one that records the
// file's commit, so that a restart finds the layout of every acknowledged block that is in no
// stored layout and no dirty page. Like every record helper of the cache, it only reads, puts and
// deletes through the store it is given.
class HeldLayoutRecords
{
public:
    struct Record
    {
        FileId file;
        std::string layout;
        std::optional<FileMetadataOperation> change;
        std::uint64_t newestTime = 0;
    };

    explicit HeldLayoutRecords(std::shared_ptr<KeyStore> store);

    void Write(const Record& record);
    void Erase(const FileId& file);
    // Every record in file order. A record without the layout above is skipped and returned in
    // `damaged` as its key's text; it stays in the store.
    std::vector<Record> ReadAll(std::vector<std::string>& damaged) const;

private:
    std::shared_ptr<KeyStore> store;
};

} // namespace BlockStore
