#pragma once

// The record of a critical failure that made a filespace's local state unusable. The start-up
// guard keeps one record, as JSON, in the integrity marker of the state folder and reads it back
// at the next start; when the start must be refused it asks the record to raise its exception.

#include <memory>
#include <string>

class FilespaceStartupError
{
public:
    virtual ~FilespaceStartupError() = default;

    // Logs the class's user-facing message at error level and throws its exception. Never returns.
    [[noreturn]] virtual void RaiseException() const = 0;

    // The record as the marker holds it: {"error": <kind text>, "details": <details>}, written by
    // the pretty writer with four spaces of indentation and no line break after the closing brace.
    virtual std::string ToJson() const = 0;

    const std::string& GetDetails() const { return details; }
    void SetDetails(const std::string& newDetails) { details = newDetails; }

    // Whether recycling the local state copies the node, epoch and local settings files into the
    // new state folder.
    bool KeepsNodeFiles() const { return keepNodeFiles; }

    // Reads the whole text of a marker. Never throws and never returns null: text that is not a
    // JSON object becomes an unexpected-error record holding that text, so nothing of it is lost;
    // an unknown kind becomes an unexpected-error record holding the stored details.
    static std::unique_ptr<FilespaceStartupError> Parse(const std::string& text);

protected:
    FilespaceStartupError(const std::string& details, bool keepNodeFiles);

    // The JSON form for the kind text of the concrete class.
    std::string MakeJson(const char* kind) const;

private:
    std::string details;
    bool keepNodeFiles;
};
