#pragma once

#include <functional>
#include <string>

// Told the error text when a persistent store finds its database corrupted, before the store
// throws DataCorruptedException. An empty handler is not called.
using KeyStoreFatalErrorHandler = std::function<void(const std::string&)>;
