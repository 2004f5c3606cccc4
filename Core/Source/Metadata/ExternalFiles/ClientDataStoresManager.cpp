#include "Metadata/ExternalFiles/ClientDataStoresManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

std::vector<FileId> ClientDataStoresManager::GetLinkedFilesById(const DataStoreKeyId&,
                                                                std::optional<std::uint32_t>) const
{
    THROW_EXCEPTION(NotImplementedException());
}

ListLinkedFilesResult
ClientDataStoresManager::GetLinkedFilesByName(const std::string&, std::uint32_t,
                                              const std::optional<CursorState>&) const
{
    THROW_EXCEPTION(NotImplementedException());
}
