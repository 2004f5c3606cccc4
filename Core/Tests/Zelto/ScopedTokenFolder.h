#pragma once

// Test support: points XDG_RUNTIME_DIR at a private temporary folder for the object's lifetime,
// so that the REST tokens published and read meanwhile go to "<folder>/zeltorane"; restores the
// variable and removes the folder at the end. Make it before the threads that read the variable.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class ScopedTokenFolder
{
public:
    ScopedTokenFolder()
        : runtime(std::filesystem::temp_directory_path() /
                  ("runtime-" + std::to_string(::getpid()) + "-" + std::to_string(++counter)))
    {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR"))
        {
            saved = value;
        }
        std::filesystem::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }

    ~ScopedTokenFolder()
    {
        if (saved)
        {
            ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        }
        else
        {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }

    ScopedTokenFolder(const ScopedTokenFolder&) = delete;
    ScopedTokenFolder& operator=(const ScopedTokenFolder&) = delete;

    // Where the tokens go.
    std::filesystem::path Path() const { return runtime / "zeltorane"; }
    std::filesystem::path FileOf(uint16_t port) const
    {
        return Path() / ("rest-" + std::to_string(port));
    }

    std::filesystem::path runtime;

private:
    std::optional<std::string> saved;
    static inline std::atomic<int> counter{0};
};
