#pragma once

// Cancellation of Azure requests: a source whose tokens the requests carry. Cancelling the
// source stops every transfer that carries one of its tokens (within one chunk, or 100 ms while
// it waits for the network); the request then completes with
// ObjectStoreOperationCancelledException "Operation was cancelled!". A token without a source
// never cancels. Thread-safe: tokens are read on the HTTP engine's thread.

#include <atomic>
#include <memory>

class AzureCancellationSource;

class AzureToken
{
public:
    // A token without a source.
    AzureToken() = default;

    bool HasSource() const { return m_state != nullptr; }
    bool IsCanceled() const { return m_state && m_state->load(); }

private:
    friend class AzureCancellationSource;
    explicit AzureToken(std::shared_ptr<const std::atomic<bool>> state)
        : m_state(std::move(state))
    {}

    std::shared_ptr<const std::atomic<bool>> m_state;
};

class AzureCancellationSource
{
public:
    AzureCancellationSource()
        : m_state(std::make_shared<std::atomic<bool>>(false))
    {}

    AzureToken GetToken() const { return AzureToken(m_state); }
    void Cancel() { m_state->store(true); }
    bool IsCanceled() const { return m_state->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_state;
};

// The token a cancellable request takes, owned by the caller; a null pointer to it, or a token
// without a source, makes the request not cancellable.
struct AzureCancellationToken
{
    AzureToken token;
};
