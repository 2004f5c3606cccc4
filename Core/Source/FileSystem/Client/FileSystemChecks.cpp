/*
 * Stateless guards that refuse a file operation by throwing and otherwise return with no effect; a
 * write's range goes through WriteEnd first, and its result through CheckOffset.
 */
#include "FileSystem/Client/FileSystemChecks.h"

#include "BlockStore/Common/FileTooBigException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <limits>

void FileSystemChecks::CheckOffset(std::uint64_t end, std::uint64_t fileSizeLimit)
{
    // With a limit of 100 the largest end accepted is 99; a limit of 0 refuses even an end of 0.
    if (end >= fileSizeLimit)
    {
        THROW_EXCEPTION(FileTooBigException("File size limit exceeded."));
    }
}

std::uint64_t FileSystemChecks::WriteEnd(std::uint64_t offset, std::uint64_t length)
{
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // Subtracting first cannot underflow, whereas testing the sum would come after it had wrapped:
    // at offset largest - 5, length 5 gives exactly largest and length 10 is clamped to it.
    return length > largest - offset ? largest : offset + length;
}

void FileSystemChecks::ValidateExtendedAttributes(const std::vector<FsEntry::Attrib>& attributes,
                                                  bool validate,
                                                  std::optional<std::uint64_t> maxAttributeSize)
{
    // An absent maximum means no limit, and returning here keeps the dereference below valid; a
    // maximum of 0 still applies and passes only empty values.
    if (!validate || !maxAttributeSize)
    {
        return;
    }
    for (const FsEntry::Attrib& attribute : attributes)
    {
        if (attribute.value.GetSize() > *maxAttributeSize)
        {
            THROW_EXCEPTION(
                MaxAttributeSizeExceededException("Exceeded maximum allowed attribute size"));
        }
    }
}

void FileSystemChecks::VerifyExternalFileAccess(Config::OptionalBoolean externalFilesEnabled,
                                                DesiredAccess::Type access,
                                                bool isLinkedExternalFile)
{
    if (externalFilesEnabled != Config::OptionalBoolean::Unset &&
        (access & DesiredAccess::Write) != 0 && isLinkedExternalFile)
    {
        THROW_EXCEPTION(FileReadOnlyException());
    }
}
