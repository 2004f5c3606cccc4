#pragma once

// The plain Python dictionaries that FileSystem returns for its records; keys in a fixed order,
// since Python dictionaries keep the order of insertion. Build them with the interpreter lock
// held.

#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <pybind11/pybind11.h>

#include <vector>

pybind11::dict EntryToDict(const FsEntry& entry);
// An empty listing gives an empty list; one undecodable name fails the whole listing.
pybind11::list EntriesToList(const std::vector<FsEntry>& entries);
pybind11::dict SizeToDict(const FsSize& size);
pybind11::dict StatisticsToDict(const FsStats& statistics);
