#pragma once

#include <Poco/Dynamic/Var.h>

#include <string>

// A table of named settings whose values are read by key with a default. Read on the store's
// thread.
class Settings
{
public:
    virtual ~Settings() = default;

    // The stored value of the key, or defaultValue when the table holds none.
    virtual Poco::Dynamic::Var Get(const std::string& key,
                                   const Poco::Dynamic::Var& defaultValue) const = 0;
};
