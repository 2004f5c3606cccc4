#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A small state file that holds one record a line: read whole, written whole through
// AtomicFileWriter, and removed once it holds nothing, so that a folder without it reads as an
// empty list. What a line means is its owner's business.
namespace LineListFile {

// The file's non-empty lines, each with its number in the file (from 1); none when the file does
// not exist. Throws IoException "Cannot read" naming the file and the system's error text when
// it exists but cannot be read.
std::vector<std::pair<std::size_t, std::string>> Read(const std::filesystem::path& file);

// Reads the file (as Read) and hands each line to `parse`. A line `parse` throws for is damaged:
// kept as it was in `kept`, so that the owner writes it back and loses nothing it cannot read, and
// named with its number in `named`, for the owner's log.
template <typename Parse>
void ReadEach(const std::filesystem::path& file, Parse&& parse, std::vector<std::string>& kept,
              std::vector<std::string>& named)
{
    for (auto& [number, line] : Read(file))
    {
        try
        {
            parse(line);
        }
        catch (const std::exception&)
        {
            named.push_back("line " + std::to_string(number) + ": " + line);
            kept.push_back(std::move(line));
        }
    }
}

// Replaces the file's content with the lines, each followed by a newline, or removes the file
// when there are none. Throws IoException "Cannot remove" naming the file and the error, or the
// IoException of AtomicFileWriter; the file is then as it was.
void Write(const std::filesystem::path& file, const std::vector<std::string>& lines);

} // namespace LineListFile
