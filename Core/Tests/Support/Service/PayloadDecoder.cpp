/*
 * Passes envelopes to a Python script and returns its output line by line. They go as hex into a
 * scratch file, the script runs as a child process, and its output is read from a second file.
 * Both public functions take this path and differ only in the --whole flag.
 */
#include "Support/Service/PayloadDecoder.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ServiceTest {

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string>
RunDecoder(const std::string& schema,
           const std::vector<std::pair<std::string, std::string>>& envelopes, bool whole)
{
    ScratchFolder folder;
    const auto input = folder.Path() / "envelopes.txt";
    {
        // The inner block closes the stream, so the lines are written out before the script opens
        // the file.
        std::ofstream lines(input);
        for (const auto& [kind, bytes] : envelopes)
        {
            std::string hex = TupleTest::ToHex(bytes);
            // Keeps the hex one field: a request of bytes 08 01 becomes the line "request 0801".
            std::erase(hex, ' ');
            lines << kind << ' ' << hex << '\n';
        }
    }
    const std::filesystem::path root = RepositoryRoot();
    const auto output = folder.Path() / "decoded.txt";
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        (root / "Core/Tests/Support/Service/service_payload_decoder.py").string(),
        (root / "Core/Source").string(), schema, input.string()};
    if (whole)
    {
        argv.push_back("--whole");
    }
    const int status = RunProgram(argv, output);
    if (status != 0)
    {
        // Does not end the test by itself: the caller goes on with an empty list.
        ADD_FAILURE() << "the decoder ended with " << status << ": " << ReadFile(output);
        return {};
    }
    std::vector<std::string> decoded;
    std::istringstream lines(ReadFile(output));
    // A final newline adds no entry, but an empty line between others is kept as an empty string.
    for (std::string line; std::getline(lines, line);)
    {
        decoded.push_back(line);
    }
    return decoded;
}

} // namespace

std::vector<std::string>
DecodeInPython(const std::string& schema,
               const std::vector<std::pair<std::string, std::string>>& envelopes)
{
    return RunDecoder(schema, envelopes, false);
}

std::vector<std::string>
DecodeWholeInPython(const std::string& schema,
                    const std::vector<std::pair<std::string, std::string>>& envelopes)
{
    return RunDecoder(schema, envelopes, true);
}

} // namespace ServiceTest
