#pragma once

#include <cstdint>

// The filespace initializers of the object-store types. Only the mode of a run is declared
// here so far; the initializers' operations join it with the initializers themselves.
class FileSystemInitializer
{
public:
    enum class InitializerMode : std::uint8_t
    {
        // A new filespace.
        Initialize = 0,
        // An initialised filespace.
        Reconfigure = 1,
    };
};
