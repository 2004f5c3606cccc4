#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <boost/algorithm/hex.hpp>
#include <boost/filesystem.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Test support of the crypto tests: hex literals, and a temporary folder in which the `openssl`
// command line makes and checks reference data at run time.

inline std::string FromHex(const std::string& hex)
{
    return boost::algorithm::unhex(hex);
}

inline std::string ToHex(const std::string& bytes)
{
    std::string hex = boost::algorithm::hex_lower(bytes);
    return hex;
}

// Reference digests straight from the library, to check our own crypto against.
inline std::string Sha512(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha512(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

inline std::string HmacSha512(const std::string& key, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// What the call threw as E: its plain message; "<nothing thrown>" (and a test failure) when it
// returned.
template <typename E, typename Call>
std::string MessageOf(Call&& call)
{
    try
    {
        call();
    }
    catch (const E& error)
    {
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr ? wrapper->GetWhat() : error.what();
    }
    ADD_FAILURE() << "expected an exception";
    return "<nothing thrown>";
}

// A fresh folder, removed with everything in it when the object goes.
class TempFolder
{
public:
    TempFolder()
        : m_path(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("crypto-test-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }

    ~TempFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream file(Path(name), std::ios::binary);
        file << bytes;
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream file(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Runs `openssl <arguments>` inside the folder with no terminal input; returns whether it
    // exited with status 0. Its output is kept in the file "openssl.log".
    bool OpenSsl(const std::string& arguments) const
    {
        const std::string command = "cd '" + m_path.string() + "' && openssl " + arguments +
                                    " </dev/null >openssl.log 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    boost::filesystem::path m_path;
};

// A 2048-bit RSA key made by `openssl genpkey` in the folder, as key.pem (PKCS#8) and its public
// key as pub.pem; whether openssl made both.
inline bool MakeRsaKeyFiles(const TempFolder& folder)
{
    return folder.OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem") &&
           folder.OpenSsl("pkey -in key.pem -pubout -out pub.pem");
}

// Runs `round` 50 times on each of four threads while this thread runs it once: for the calls
// that keep a library context per thread.
template <typename Round>
void RunOnThreads(Round&& round)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back([&round] {
            for (int j = 0; j < 50; ++j)
            {
                round();
            }
        });
    }
    round();
    for (std::thread& thread : threads)
    {
        thread.join();
    }
}
