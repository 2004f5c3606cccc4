#pragma once

// The raw side of the object-store benchmarks: plain libcurl PUTs or GETs of `size` bytes each,
// at most `inFlight` at once, on one reused multi handle and one easy handle per slot. A batch
// runs one transfer per slot; a stream runs any number through the slots, starting the next as
// soon as one ends. The URL of each transfer and any extra headers come from the benchmark (an
// unsigned peer's path, a SAS URL, a signed request); by default every upload sends the same
// filler bytes and each slot reads into memory of its own.

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class CurlTransferBatch
{
public:
    // Per-transfer overrides, for benchmarks that move distinct bytes (a file cut into objects);
    // `n` counts the transfers of one run from 0. Each unset member keeps the default.
    struct Transfers
    {
        // The `size` bytes transfer n uploads.
        std::function<const char*(int n)> uploadFrom;
        // Where the `size` bytes transfer n downloads go.
        std::function<char*(int n)> downloadInto;
        // Headers of transfer n beside the fixed ones ("name: value").
        std::function<std::vector<std::string>(int n, bool upload)> headers;
    };

    CurlTransferBatch(std::function<std::string(int n)> url, std::size_t size, int inFlight,
                      std::vector<std::string> headers = {}, Transfers transfers = {})
        : m_url(std::move(url))
        , m_size(size)
        , m_data(size, 'd')
        , m_memory(inFlight, std::vector<char>(size))
        , m_multi(curl_multi_init())
        , m_handles(inFlight)
        , m_fixedHeaders(std::move(headers))
        , m_transfers(std::move(transfers))
        , m_slots(inFlight)
    {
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
        for (Slot& slot : m_slots)
        {
            curl_slist_free_all(slot.headers);
        }
    }

    CurlTransferBatch(const CurlTransferBatch&) = delete;
    CurlTransferBatch& operator=(const CurlTransferBatch&) = delete;

    // One transfer per slot, transfer n on slot n.
    void Run(bool upload) { RunStream(upload, static_cast<int>(m_handles.size())); }

    // Transfers 0 to count - 1, as many at once as there are slots.
    void RunStream(bool upload, int count)
    {
        int next = 0;
        int active = 0;
        const int slots = static_cast<int>(m_handles.size());
        for (int slot = 0; slot < slots && next < count; ++slot)
        {
            Start(slot, next++, upload);
            ++active;
        }
        while (active > 0)
        {
            int running = 0;
            curl_multi_perform(m_multi, &running);
            bool started = false;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
            {
                if (message->msg != CURLMSG_DONE)
                {
                    continue;
                }
                const int slot = Finish(message->easy_handle, message->data.result, upload);
                --active;
                if (next < count)
                {
                    Start(slot, next++, upload);
                    ++active;
                    started = true;
                }
            }
            // A handle just added starts on the next perform; waiting first would stall it.
            if (active > 0 && !started)
            {
                curl_multi_poll(m_multi, nullptr, 0, 100, nullptr);
            }
        }
    }

    // Transfers so far that failed: a transport error, a status other than 2xx, or a download
    // of another length than `size`. Without this a refused request would pass for a fast one.
    std::size_t Failures() const { return m_failures; }

private:
    struct Slot
    {
        const char* upload = nullptr;
        std::size_t sent = 0;
        char* download = nullptr;
        std::size_t written = 0;
        std::size_t size = 0;
        std::string url;
        curl_slist* headers = nullptr;
    };

    void Start(int slot, int n, bool upload)
    {
        Slot& state = m_slots[slot];
        state.upload = m_transfers.uploadFrom ? m_transfers.uploadFrom(n) : m_data.data();
        state.sent = 0;
        // An upload's answer body (an error text) never lands in the caller's memory.
        state.download = !upload && m_transfers.downloadInto ? m_transfers.downloadInto(n)
                                                             : m_memory[slot].data();
        state.written = 0;
        state.size = m_size;
        state.url = m_url(n);
        curl_slist_free_all(state.headers);
        state.headers = nullptr;
        for (const auto& header : m_fixedHeaders)
        {
            state.headers = curl_slist_append(state.headers, header.c_str());
        }
        if (m_transfers.headers)
        {
            for (const auto& header : m_transfers.headers(n, upload))
            {
                state.headers = curl_slist_append(state.headers, header.c_str());
            }
        }
        CURL* easy = m_handles[slot];
        curl_easy_setopt(easy, CURLOPT_URL, state.url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.headers);
        if (upload)
        {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_size));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadUpload);
            curl_easy_setopt(easy, CURLOPT_READDATA, &state);
        }
        else
        {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteDownload);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
        curl_multi_add_handle(m_multi, easy);
    }

    // Takes the ended transfer off the multi handle, counts it when it failed and returns its
    // slot.
    int Finish(CURL* easy, CURLcode result, bool upload)
    {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const int slot = static_cast<int>(std::find(m_handles.begin(), m_handles.end(), easy) -
                                          m_handles.begin());
        const Slot& state = m_slots[slot];
        if (result != CURLE_OK || status < 200 || status > 299 ||
            (!upload && state.written != state.size))
        {
            ++m_failures;
        }
        curl_multi_remove_handle(m_multi, easy);
        return slot;
    }

    static size_t ReadUpload(char* buffer, size_t size, size_t count, void* user)
    {
        auto& state = *static_cast<Slot*>(user);
        const size_t length = std::min(size * count, state.size - state.sent);
        std::memcpy(buffer, state.upload + state.sent, length);
        state.sent += length;
        return length;
    }

    // Also takes the body of an error answer; a body longer than `size` ends the transfer.
    static size_t WriteDownload(char* data, size_t size, size_t count, void* user)
    {
        auto& state = *static_cast<Slot*>(user);
        const size_t length = size * count;
        if (state.written + length > state.size)
        {
            return 0;
        }
        std::memcpy(state.download + state.written, data, length);
        state.written += length;
        return length;
    }

    std::function<std::string(int n)> m_url;
    std::size_t m_size;
    std::string m_data;
    std::vector<std::vector<char>> m_memory;
    CURLM* m_multi;
    std::vector<CURL*> m_handles;
    std::vector<std::string> m_fixedHeaders;
    Transfers m_transfers;
    std::vector<Slot> m_slots;
    std::size_t m_failures = 0;
};
