#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBufferBase.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>

// Writes the UUID's 16 bytes, in the order the UUID stores them, into `buffer` at `offset`
// through MutableBufferBase::Copy (so the buffer grows as Copy grows it). Returns `offset` + 16.
std::size_t Serialize(const boost::uuids::uuid& uuid, MutableBufferBase* buffer,
                      std::size_t offset);

// Reads 16 bytes at `offset` of `range` into `*uuid`. Returns `offset` + 16.
// Throws SerializationException when fewer than 16 bytes follow `offset`; `*uuid` is untouched.
std::size_t Deserialize(const MemRange& range, boost::uuids::uuid* uuid, std::size_t offset);
