#pragma once

// Errors that only the Python binding's registries and services raise so far: the data-stores
// registry of a linked filespace, a failed service call and a key stack the client cannot read.
// Thrown through THROW_EXCEPTION like every error.

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

// A data-stores registry operation failed; the throw site says why. The subclasses let the
// Python layer raise the built-in exception a caller expects (KeyError, FileExistsError).
ZT_DECLARE_EXCEPTION(DataStoresException, std::runtime_error);
ZT_DECLARE_EXCEPTION(DataStoreNotFoundException, DataStoresException);
ZT_DECLARE_EXCEPTION(DataStoreAlreadyExistsException, DataStoresException);
ZT_DECLARE_EXCEPTION(DataStoreHasLinkedFilesException, DataStoresException);
// A hub service failed the call in a way no more specific error describes.
ZT_DECLARE_EXCEPTION(ServiceException, std::runtime_error);
// The filespace's key stack has a version this client cannot read.
ZT_DECLARE_EXCEPTION(KeyStackVersionException, std::runtime_error);
