#pragma once

#include <cstdint>

// Element 0 of every metadata-store key that the metadata records use. Stored format: the values
// never change.
namespace MetadataKeySpace {
inline constexpr std::uint8_t ObjectRecords = 1;
inline constexpr std::uint8_t NodeRecords = 2;
inline constexpr std::uint8_t V3Paths = 3;
inline constexpr std::uint8_t Statistics = 4;
inline constexpr std::uint8_t UserActivity = 15;
inline constexpr std::uint8_t DataStores = 18;
inline constexpr std::uint8_t DirListing = 64;
inline constexpr std::uint8_t LocalMetadataIndex = 128;
inline constexpr std::uint8_t V3GlobalMetadata = 131;
inline constexpr std::uint8_t V3Attributes = 132;
inline constexpr std::uint8_t V3LocalMetadata = 133;
// (134, NodeId, FileId) -> (uint64 size): a truncation of the file that this node started and has
// not finished; see FileStore::PendingTruncations.
inline constexpr std::uint8_t PendingTruncations = 134;
// (135, NodeId, FileId) -> the held chains of layout changes of the file that this node's log store
// last committed; see BlockStore::HeldChainCommits.
inline constexpr std::uint8_t HeldChainCommits = 135;
} // namespace MetadataKeySpace

// Element 2 of a node record key (2, FileId, kind, ...). The order of the kinds is the order of a
// node's records, which the node ranges rely on.
namespace NodeRecordKind {
inline constexpr std::uint8_t Attribute = 10;
inline constexpr std::uint8_t BasePointer = 16;
inline constexpr std::uint8_t Metadata = 20;
inline constexpr std::uint8_t NodeReference = 25;
inline constexpr std::uint8_t Backward = 30;
inline constexpr std::uint8_t Forward = 40;
} // namespace NodeRecordKind
