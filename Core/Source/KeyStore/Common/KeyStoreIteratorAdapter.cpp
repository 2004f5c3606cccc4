/*
 * Shares ownership of the inner iterator, which must not be null.
 */
#include "KeyStore/Common/KeyStoreIteratorAdapter.h"

KeyStoreIteratorAdapter::KeyStoreIteratorAdapter(std::shared_ptr<KeyStoreIterator> inner)
    : inner(std::move(inner))
{}
