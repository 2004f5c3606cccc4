/*
 * Checks a template provider's sources once, at construction, so that derived providers can use
 * the required ones without further null tests.
 */
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProviderCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

void FileMetadataTemplateProviderCommon::Params::Validate() const
{
    if (owner == nullptr || fileSystemInternal == nullptr || cryptoContext == nullptr ||
        attributeManager == nullptr || layoutManager == nullptr || serviceRef == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
}

FileMetadataTemplateProviderCommon::FileMetadataTemplateProviderCommon(const Params& params)
    : m_params(params)
{
    // Validates the member copy, so what was checked is exactly what GetParams returns.
    m_params.Validate();
}
