#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperV3.h"
#include "Metadata/KvHelpers/BasicTypes/ElementPayload.h"

#include <array>

Tuple BasicTypesKvHelper::MakeUint64Value(std::uint64_t value) const
{
    return MakeTuple(value);
}

Tuple BasicTypesKvHelper::MakeStringValue(const std::string& text) const
{
    if (text.size() > MaxStringSize)
    {
        THROW_EXCEPTION(InvalidArgumentException("Text value too long for a stored value"),
                        text.size(), MaxStringSize);
    }
    return MakeTuple(std::string_view(text));
}

void BasicTypesKvHelper::ParseUint64Value(const ConstTuple& value, std::uint64_t& out) const
{
    out = value.Get(0).GetWord();
}

void BasicTypesKvHelper::ParseStringValue(const ConstTuple& value, std::string& out) const
{
    out = KvHelperSupport::PayloadString(value.Get(0));
}

Tuple BasicTypesKvHelperV3::MakeUint64Value(std::uint64_t value) const
{
    std::array<char, sizeof(value)> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    return Tuple::Concat(ConstTuple(), MemRange(bytes.data(), bytes.size()));
}

Tuple BasicTypesKvHelperV3::MakeStringValue(const std::string& text) const
{
    return Tuple::Concat(ConstTuple(), MemRange(text.data(), text.size()));
}

void BasicTypesKvHelperV3::ParseUint64Value(const ConstTuple& value, std::uint64_t& out) const
{
    const MemRange bytes = value.GetMemRange();
    bytes.VerifySize<std::uint64_t>(0);
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < sizeof(number); ++i)
    {
        number |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.GetBegin()[i]))
                  << (8 * i);
    }
    out = number;
}

void BasicTypesKvHelperV3::ParseStringValue(const ConstTuple& value, std::string& out) const
{
    const MemRange bytes = value.GetMemRange();
    out = bytes.IsEmpty() ? std::string() : std::string(bytes.GetBegin(), bytes.GetSize());
}

std::unique_ptr<BasicTypesKvHelperBase> CreateBasicTypesKvHelper(KeyStackVersion& version)
{
    if (version == KeyStackVersion::V0)
    {
        version = MakeKeyStackVersion(CurrentFilespaceContext().GetFilespaceVersion());
    }
    if (version == KeyStackVersion::V1)
    {
        return std::make_unique<BasicTypesKvHelperV3>();
    }
    return std::make_unique<BasicTypesKvHelper>();
}
