#pragma once

#include "Metadata/FileLayoutManager.h"

#include <memory>
#include <vector>

namespace V3 {

// The layout manager of filespace version 3, whose root pointers have records of their own,
// (2, 1, FileId) with the pointer as the whole value (ObjectLayout::V3::LayoutKvHelper). The
// stored versions of a root pointer record come from an iterator factory of its own; version 3
// has no base pointers.
class FileLayoutManager : public FileLayoutManagerCommon
{
public:
    // The store is kept shared; the query function serves the base, `iteratorFactory` (copied)
    // the listing of stored root pointers. The helper is not owned and must outlive the manager.
    FileLayoutManager(std::unique_ptr<TupleKeyStore> keyStore, IteratorFactory queryFunction,
                      const ObjectLayout::LayoutKvHelperBase& layoutHelper,
                      const IteratorFactory& iteratorFactory);

    // One pointer per stored record of the file, in the store's order; a record whose value is
    // empty contributes the default pointer. Empty when the file has no record. Throws
    // NotImplementedException when the store serves no stored records (an empty list would read
    // as "no object in use"), and std::out_of_range for a value that lacks part of a pointer.
    std::vector<ObjectLayout::Pointer> ListRootPointers(const FileId& id) const override;

    // Throws FilespaceVersionException "WriteLayoutBasePointer is not supported in this
    // filespace version."; nothing is written.
    void WriteLayoutBasePointer(const FileId& id, const ObjectLayout::BasePointer& basePointer,
                                const ExternalFileMetadata& metadata) const override;

private:
    IteratorFactory iteratorFactory;
};

} // namespace V3
