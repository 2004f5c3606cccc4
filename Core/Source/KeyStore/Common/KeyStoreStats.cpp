/*
 * Sums two counter records field by field; a counter added to the struct needs its own line here
 * to be accumulated.
 */
#include "KeyStore/Common/KeyStoreStats.h"

KeyStoreCounters& KeyStoreCounters::operator+=(const KeyStoreCounters& other)
{
    aborts += other.aborts;
    commits += other.commits;
    deletes += other.deletes;
    finds += other.finds;
    getIterators += other.getIterators;
    puts += other.puts;
    totalCommitTime += other.totalCommitTime;
    totalGetIteratorTime += other.totalGetIteratorTime;
    return *this;
}
