#pragma once

// The failures of external-file creation and URL changes that callers tell apart by class: the
// REST route and the Python layer map them to their own answers.

#include "Common/BasicTypes/Exceptions.h"

#include <cstdint>
#include <string>

// The object of a data store could not be reached or described; the text says why (never the
// presigned URL: its query holds a signature).
ZT_DECLARE_EXCEPTION(DataStoreObjectAccessException, DataStoresException);
// The data store answered that there is no such object (HTTP 404): nothing is there to link, as
// opposed to an object that exists and cannot be read.
ZT_DECLARE_EXCEPTION(DataStoreObjectNotFoundException, DataStoreObjectAccessException);

ZT_DECLARE_EXCEPTION_WITH_MESSAGE(
    HttpLinkFileUnavailableException, HttpLinkFileException,
    "The HTTP link URL is invalid or could not be accessed. Please provide a valid URL.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(
    HttpLinkFileTransportErrorException, HttpLinkFileException,
    "The HTTP link URL could not be reached. Please check the URL and network connectivity.");

// A new URL of an HTTP link file whose content is not as long as the file: readers cache blocks
// by offset, so content of another length would be served as a mix of old and new bytes.
class HttpLinkFileSizeMismatchException : public HttpLinkFileException
{
public:
    HttpLinkFileSizeMismatchException(std::uint64_t newSize, std::uint64_t recordedSize)
        : HttpLinkFileException("The new URL content size (" + std::to_string(newSize) +
                                " bytes) does not match the file size (" +
                                std::to_string(recordedSize) +
                                " bytes). The URL must point to the same content.")
    {}
};
