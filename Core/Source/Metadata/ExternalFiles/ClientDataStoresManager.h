#pragma once

#include "Metadata/ExternalFiles/CommonDataStoresManager.h"

// The registry as the client's external-file code sees it: it looks data stores up and
// registers them, but cannot list linked files, which only the hub knows. Hence Remove of an
// existing name fails with NotImplementedException too.
class ClientDataStoresManager final : public CommonDataStoresManager
{
public:
    using CommonDataStoresManager::CommonDataStoresManager;

    // Both throw NotImplementedException "This operation is not implemented.".
    std::vector<FileId> GetLinkedFilesById(const DataStoreKeyId& keyId,
                                           std::optional<std::uint32_t> limit) const override;
    ListLinkedFilesResult
    GetLinkedFilesByName(const std::string& name, std::uint32_t limit,
                         const std::optional<CursorState>& cursor) const override;
};
