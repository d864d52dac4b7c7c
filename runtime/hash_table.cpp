// Intrusive hash table with binary keys: each bucket is a singly linked
// chain of elements made by the table's factory. The protected variant adds
// a recursive mutex the caller takes around its lookups.
#include <mutex>
#include <string>

#include "vdl/runtime.h"

namespace vdl {

namespace {

// The product wraps modulo 2^32, which is well defined for unsigned values. An empty key skips the
// loop and hashes to the starting value.
size_t hashBytes(const void* key, size_t length) {
    // FNV-1a: cheap and spreads short binary keys well.
    const auto* p = static_cast<const unsigned char*>(key);
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

}  // namespace

HashElement::~HashElement() = default;

// A request for 0 buckets becomes 1, because the lookups take the hash modulo this count.
HashTable::HashTable(Factory factory, size_t buckets)
    : factory_(factory), buckets_(nullptr), bucketCount_(buckets == 0 ? 1 : buckets) {
    // The trailing parentheses set every chain head to null, which the chain walks rely on to
    // stop.
    buckets_ = new HashElement*[bucketCount_]();
}

HashTable::~HashTable() {
    for (size_t i = 0; i < bucketCount_; ++i) {
        HashElement* e = buckets_[i];
        while (e != nullptr) {
            // Read before the delete, since the link lives inside the element.
            HashElement* next = e->next;
            delete e;
            e = next;
        }
    }
    delete[] buckets_;
}

// Keys match by length and bytes, so embedded zero bytes count.
HashElement* HashTable::find(const void* key, size_t keyLength) {
    const std::string k(static_cast<const char*>(key), keyLength);
    for (HashElement* e = buckets_[hashBytes(key, keyLength) % bucketCount_]; e != nullptr; e = e->next) {
        if (e->key == k) return e;
    }
    return nullptr;
}

// A key already present gives back its existing element. If the factory answers null, the table
// stays unchanged and the caller gets null.
HashElement* HashTable::findOrAdd(const void* key, size_t keyLength) {
    if (HashElement* e = find(key, keyLength)) return e;
    HashElement* e = factory_ != nullptr ? factory_() : new HashElement;
    if (e == nullptr) return nullptr;
    e->key.assign(static_cast<const char*>(key), keyLength);
    HashElement*& head = buckets_[hashBytes(key, keyLength) % bucketCount_];
    e->next = head;
    head = e;
    ++size_;
    return e;
}

bool HashTable::remove(const void* key, size_t keyLength) {
    const std::string k(static_cast<const char*>(key), keyLength);
    // Points at the pointer that leads to the current element, so unlinking works alike for the
    // bucket head and for a later element.
    HashElement** link = &buckets_[hashBytes(key, keyLength) % bucketCount_];
    while (*link != nullptr) {
        HashElement* e = *link;
        if (e->key == k) {
            *link = e->next;
            // Pointers to this element obtained from find or findOrAdd dangle from here on.
            delete e;
            --size_;
            return true;
        }
        link = &e->next;
    }
    return false;
}

size_t HashTable::size() const { return size_; }

struct ProtectedHashTable::Mutex {
    std::recursive_mutex m;
};

ProtectedHashTable::Mutex* ProtectedHashTable::makeMutex() { return new Mutex; }

ProtectedHashTable::~ProtectedHashTable() { delete mutex_; }

// A thread may lock again while holding it, but must unlock as often. Keep it held while using a
// found element, as a removal deletes it.
void ProtectedHashTable::lock() { mutex_->m.lock(); }

void ProtectedHashTable::unlock() { mutex_->m.unlock(); }

}  // namespace vdl
