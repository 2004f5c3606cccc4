#pragma once

// The names of the stored procedures that the file-system layer registers in the client's
// metadata store and of those it asks the hub to run. Part of the protocol with the hub and the
// other clients: the texts never change.
namespace FileSystemProcNames {

// Run in the client's own store.
inline constexpr const char* ReadDir = "ReadDir";
inline constexpr const char* GetEntryInfo = "GetEntryInfo";
inline constexpr const char* RefreshDir = "RefreshDir";

// Run by the hub (the key-state procedure is the metadata store's own: MetaStoreVersion).
inline constexpr const char* GetDir = "GetDir";
inline constexpr const char* GetDirs = "GetDirs";
inline constexpr const char* GetDirRecursive = "GetDirRecursive";
inline constexpr const char* GetDirPartialRecursive = "GetDirPartialRecursive";
inline constexpr const char* GetDirsRecursive = "GetDirsRecursive";
inline constexpr const char* GetParentDir = "GetParentDir";
inline constexpr const char* GetParentChains = "GetParentChains";
inline constexpr const char* GetFwdChains = "GetFwdChains";
inline constexpr const char* GetPrincipalShares = "GetPrincipalShares";
inline constexpr const char* GetSharesWithParentChain = "GetSharesWithParentChain";
inline constexpr const char* GetPrincipalSharesWithParentChain =
    "GetPrincipalSharesWithParentChain";
inline constexpr const char* DeleteLocalMetadata = "DeleteLocalMetadata";
inline constexpr const char* ListExternalFilesByDataStoreName = "ListExternalFilesByDataStoreName";

} // namespace FileSystemProcNames
