#pragma once

// The raw side of the object-store benchmarks: one batch of `inFlight` plain libcurl PUTs or
// GETs of `size` bytes each, on one reused multi handle and one easy handle per slot, each slot
// reading into memory of its own. The URL of each slot and any extra headers come from the
// benchmark (an unsigned peer's path, a SAS URL).

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class CurlTransferBatch
{
public:
    CurlTransferBatch(std::function<std::string(int slot)> url, std::size_t size, int inFlight,
                      std::vector<std::string> headers = {})
        : m_url(std::move(url))
        , m_size(size)
        , m_data(size, 'd')
        , m_memory(inFlight, std::vector<char>(size))
        , m_multi(curl_multi_init())
        , m_handles(inFlight)
    {
        for (const auto& header : headers)
        {
            m_headers = curl_slist_append(m_headers, header.c_str());
        }
        for (auto& handle : m_handles)
        {
            handle = curl_easy_init();
        }
    }

    ~CurlTransferBatch()
    {
        for (CURL* easy : m_handles)
        {
            curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(m_multi);
        curl_slist_free_all(m_headers);
    }

    CurlTransferBatch(const CurlTransferBatch&) = delete;
    CurlTransferBatch& operator=(const CurlTransferBatch&) = delete;

    void Run(bool upload)
    {
        const int inFlight = static_cast<int>(m_handles.size());
        std::vector<Upload> uploads(inFlight, Upload{&m_data});
        std::vector<Download> downloads;
        std::vector<std::string> urls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            downloads.push_back(Download{m_memory[slot].data(), m_size});
            urls.push_back(m_url(slot));
        }
        for (int slot = 0; slot < inFlight; ++slot)
        {
            CURL* easy = m_handles[slot];
            curl_easy_setopt(easy, CURLOPT_URL, urls[slot].c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
            if (upload)
            {
                curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_size));
                curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadUpload);
                curl_easy_setopt(easy, CURLOPT_READDATA, &uploads[slot]);
            }
            else
            {
                curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            }
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteDownload);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &downloads[slot]);
            curl_multi_add_handle(m_multi, easy);
        }
        int running = inFlight;
        while (running > 0)
        {
            curl_multi_perform(m_multi, &running);
            if (running > 0)
            {
                curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
            }
        }
        for (CURL* easy : m_handles)
        {
            curl_multi_remove_handle(m_multi, easy);
        }
    }

private:
    struct Upload
    {
        const std::string* data;
        std::size_t sent = 0;
    };

    struct Download
    {
        char* begin;
        std::size_t size;
        std::size_t written = 0;
    };

    static size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
    {
        auto& upload = *static_cast<Upload*>(user);
        const size_t length = std::min(size * count, upload.data->size() - upload.sent);
        std::memcpy(buffer, upload.data->data() + upload.sent, length);
        upload.sent += length;
        return length;
    }

    static size_t WriteDownload(char* data, size_t size, size_t count, void* user)
    {
        auto& download = *static_cast<Download*>(user);
        const size_t length = size * count;
        if (download.written + length > download.size)
        {
            return 0;
        }
        std::memcpy(download.begin + download.written, data, length);
        download.written += length;
        return length;
    }

    std::function<std::string(int slot)> m_url;
    std::size_t m_size;
    std::string m_data;
    std::vector<std::vector<char>> m_memory;
    CURLM* m_multi;
    std::vector<CURL*> m_handles;
    curl_slist* m_headers = nullptr;
};
