#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <exception>
#include <stdexcept>
#include <string>

// The database map is full (LMDB's MDB_MAP_FULL). The store's commit loop catches it and grows
// the map; it never escapes a commit.
class MapFullException : public std::exception
{
public:
    const char* what() const noexcept override { return "The database map is full."; }
};

// Committing the write transaction of a write batch failed; carries LMDB's error text.
class KeyStoreCommitException : public std::runtime_error
{
public:
    explicit KeyStoreCommitException(const std::string& message)
        : std::runtime_error(message)
    {}
};

// A read transaction, iterator or snapshot used after the store grew its map or reopened its
// environment.
class InvalidIteratorException : public std::runtime_error
{
public:
    InvalidIteratorException()
        : std::runtime_error("The iterator is no longer valid.")
    {}
    explicit InvalidIteratorException(const std::string& message)
        : std::runtime_error(message)
    {}
};
