#include "Audit/Utils/Json/Detail.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <array>
#include <string>

namespace DetailLocal {

using Type = AuditOperation::Type;

// Indexed by the type's value.
constexpr std::array<std::string_view, 13> Names = {
    "FileCreate",
    "FileDelete",
    "FileRead",
    "FileWritten",
    "DirectoryCreate",
    "DirectoryDelete",
    "Move",
    "SymlinkCreate",
    "ExtendedAttributeSet",
    "ExtendedAttributeDelete",
    "Pin",
    "Unpin",
    "PreHydrate",
};

// The types whose names have a length, indexed by the length: at most three, so a line's action
// costs one or a few comparisons.
struct Candidates
{
    std::array<Type, 3> types{};
    std::size_t count = 0;
};

constexpr std::array<Candidates, 24> MakeCandidatesByLength()
{
    std::array<Candidates, 24> table{};
    for (std::size_t value = 0; value < Names.size(); ++value)
    {
        Candidates& entry = table[Names[value].size()];
        entry.types[entry.count++] = static_cast<Type>(value);
    }
    return table;
}

constexpr std::array<Candidates, 24> CandidatesByLength = MakeCandidatesByLength();

} // namespace DetailLocal

namespace Detail {

std::string_view AuditOperationTypeToString(AuditOperation::Type type)
{
    const auto index = static_cast<std::size_t>(type);
    return index < DetailLocal::Names.size() ? DetailLocal::Names[index] : "Unknown";
}

AuditOperation::Type AuditOperationTypeFromString(std::string_view text)
{
    if (text.size() < DetailLocal::CandidatesByLength.size())
    {
        const DetailLocal::Candidates& candidates = DetailLocal::CandidatesByLength[text.size()];
        for (std::size_t index = 0; index < candidates.count; ++index)
        {
            const AuditOperation::Type candidate = candidates.types[index];
            if (DetailLocal::Names[static_cast<std::size_t>(candidate)] == text)
            {
                return candidate;
            }
        }
    }
    THROW_EXCEPTION(AssertionFailedException("Received unsupported AuditOperation::Type string: " +
                                             std::string(text)));
}

} // namespace Detail
