#pragma once

// The file-system procedures that run inside the client's metadata store: "ReadDir" (one page
// of a directory, each entry joined with its metadata and visible attributes), "GetEntryInfo"
// (the forward record of one entry and, on request, its visible attributes) and "RefreshDir"
// (asks the hub for one directory again). Running them inside the store gathers in one call what
// would otherwise take a read per entry, and lets the metadata cache fetch what it lacks.
//
// Where the answers go in MetaStoreProcResult:
// - "ReadDir": data[0] holds the rows, keyed (64, directory, name key) in key order of the
//   directory's forward records (DirListingKvHelper.h takes them apart); `status` holds the
//   cursor of the next page (the forward key of the first entry not read), empty when the
//   directory holds no further entry. No data at all for a directory without entries.
// - "GetEntryInfo": `result` is (forward value as a sub-tuple); with attributes wanted, data[0]
//   holds the entry's attribute records that this node sees; with named attributes asked,
//   `result` goes on with one (key, value) sub-tuple per record of those names, of every
//   visibility, in key order. Nothing at all when the entry is absent.
// - "RefreshDir": nothing; the hub's answer goes into the local store on the way back.
//
// Builders and readers of these forms are below, so that callers never lay the tuples out
// themselves. The procedures keep no state between calls and run on the store's fiber.

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/MetaStoreProcContext.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "MetaStore/Common/MetaStoreProcResult.h"
#include "MetaStore/Common/ProcParams.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FileSystemStoredProcs
{
public:
    // A procedure with the name it is registered under.
    struct NamedProcedure
    {
        std::string name;
        MetaStoreProcDefinition definition;
    };

    // The procedures of one file system: "GetEntryInfo" and "ReadDir", and "RefreshDir" too when
    // withRefresh (the live file system; a snapshot's store has nothing to refresh). `node` is
    // this client's node id: the attributes private to it are the ones "GetEntryInfo" keeps.
    // Each definition holds its own share of the helpers.
    static std::vector<NamedProcedure> MakeProcedures(std::shared_ptr<const NodeKvHelper> helpers,
                                                      NodeId node, bool withRefresh);

    // Registers MakeProcedures' list on the store. Throws what the store's registration throws
    // ("A procedure with this name is already registered."); procedures registered before the
    // failing one stay registered, as the store keeps every registration.
    static void Register(MetaStoreProcControl& store, std::shared_ptr<const NodeKvHelper> helpers,
                         NodeId node, bool withRefresh);

    // "ReadDir". Key tuple (directory FileId, snapshot id u32, node id u32[, u8 1 for rows
    // without metadata]); parameter tuple the cursor (empty for the first page); maxKeys of the
    // params the entry limit. Reads at most limit + 1 forward records from the cursor on
    // (inclusive); an entry without any metadata record is left out but counts against the limit,
    // unless the caller asked for rows without metadata: then its row carries no metadata value
    // (HasListingMetadata is false) and the caller completes it. Throws InvalidArgumentException
    // for an entry limit of 0 (a pager would never advance) and for a cursor that is not a forward
    // key of this directory (it comes from the caller and would read other directories);
    // std::out_of_range "elementIndex too big" for a short key tuple.
    static void ReadDirStoredProc(const NodeKvHelper* helpers, MetaStoreProcContext* context,
                                  const ProcParams& params);

    // One row for a forward record of the directory: the child's node records read at the
    // snapshot (this node's local metadata over the global one, the visible attributes). False,
    // and `row` untouched, when the child has no metadata record, unless withoutMetadata: then the
    // row carries no metadata value.
    static bool ReadDirEntry(const NodeKvHelper* helpers, MetaStoreProcContext* context,
                             const ConstTuple& fwdKey, const ConstTuple& fwdValue,
                             std::uint32_t snapshotId, NodeId node, bool withoutMetadata,
                             KeyValue* row);

    // Files the iterator's attribute record when this node sees it: "$zr.g" into position 0 and
    // "$zr.c" into position 1 of the owner-and-mode tuple (null elements pad a gap), every other
    // name as a (name, value) pair appended to the attribute tuple.
    static void CollectEntryAttribute(const NodeKvHelper* helpers, const TupleIterator& attribute,
                                      Tuple* ownerAndMode, Tuple* attributes, NodeId node);

    // "GetEntryInfo" for this node. Key tuple (first key, end key, snapshot id u32, attributes
    // wanted u8[, attribute name...]), each key as a bytes or sub-tuple element; the first record
    // of the range is the entry. Attributes are read at the same snapshot: with attributes wanted
    // 1 only those this node sees are kept, with 2 every record of each name that follows (names
    // compared with letter case folded, as the store's key order compares them).
    static MetaStoreProcDefinition GetEntryInfoProc(std::shared_ptr<const NodeKvHelper> helpers,
                                                    NodeId node);

    // "RefreshDir". Key tuple (snapshot id u32, directory FileId): runs the hub's
    // "GetDirRecursive" with (snapshot id, directory, 0xFFFFFFFF, 1) through the store's remote
    // path. Hub and store errors pass through.
    static void RefreshDirProc(MetaStoreProcContext* context, const ProcParams& params);

    // The call of "ReadDir" for one page; cursor empty for the first page. withoutMetadata asks
    // for the rows of entries that have no metadata record in the store too.
    static ProcParams MakeReadDirParams(const FileId& directory, std::int32_t snapshotId,
                                        NodeId node, const ConstTuple& cursor,
                                        std::uint64_t maxEntries, bool withoutMetadata = false);
    // The call of "GetEntryInfo" for the one forward key.
    static ProcParams MakeGetEntryInfoParams(const ConstTuple& fwdKey, std::int32_t snapshotId,
                                             bool attributesWanted);
    // The same call bringing every record of the named attributes of the entry along.
    static ProcParams MakeGetEntryInfoParams(const ConstTuple& fwdKey, std::int32_t snapshotId,
                                             const std::vector<std::string>& names);
    static ProcParams MakeRefreshDirParams(std::int32_t snapshotId, const FileId& directory);

    // The cursor of the next "ReadDir" page; empty when none remains.
    static const Tuple& GetReadDirCursor(const MetaStoreProcResult& result);
    // The records of the named attributes that "GetEntryInfo" brought, into named->records;
    // marks them read.
    static void GetNamedAttributeRecords(const MetaStoreProcResult& result,
                                         NamedAttributeRecords* named);
    // The forward value "GetEntryInfo" found; none when the entry is absent. Points into result.
    static std::optional<ConstTuple> GetEntryInfoValue(const MetaStoreProcResult& result);
};
