#pragma once
// An open-addressing hash table (linear probing) for small trivially copyable keys and values:
// the scratch tables of the per-mesh passes, reused between calls without giving memory back.
// Entries sit densely in insertion order and the probed array holds only their 32-bit
// positions, so a table takes less memory than a node-based map of the same keys. It only
// looks keys up and inserts them; nothing iterates it, so the slot order never reaches an output.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/key_hash.h"

namespace brisel::geometry {

template <class K, class V, class Hash>
class FlatTable {
public:
    // Empties the table and makes room for n keys without growing. A table far larger than
    // needed is given back, so one huge mesh does not pin its table for the thread's life.
    void reset(std::size_t n) {
        std::size_t cap = 16;
        while (cap < 2 * n) cap *= 2;
        if (index_.size() < cap || (index_.size() > 4 * cap && index_.size() > 4096)) {
            index_ = std::vector<std::uint32_t>(cap, 0);
            entries_ = std::vector<Entry>();
        } else {
            // Only the first cap slots are probed until the table grows: a small mesh after a
            // larger one clears its own share, not the whole kept array.
            std::fill(index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(cap), 0);
            entries_.clear();
        }
        entries_.reserve(n);
        slots_ = cap;
        mask_ = cap - 1;
    }

    // The value stored for k, with k stored first as v when absent (then second is true). The
    // pointer holds until the next insert.
    std::pair<V*, bool> try_emplace(const K& k, const V& v) {
        if (2 * (entries_.size() + 1) > slots_) grow();
        std::size_t i = slot(k);
        while (index_[i] != 0) {
            Entry& e = entries_[index_[i] - 1];
            if (e.key == k) return {&e.value, false};
            i = (i + 1) & mask_;
        }
        entries_.push_back(Entry{k, v});
        index_[i] = static_cast<std::uint32_t>(entries_.size());
        return {&entries_.back().value, true};
    }

    V* find(const K& k) {
        if (slots_ == 0) return nullptr;
        for (std::size_t i = slot(k); index_[i] != 0; i = (i + 1) & mask_) {
            Entry& e = entries_[index_[i] - 1];
            if (e.key == k) return &e.value;
        }
        return nullptr;
    }

private:
    struct Entry {
        K key;
        V value;
    };

    std::size_t slot(const K& k) const { return static_cast<std::size_t>(mix64(Hash{}(k))) & mask_; }

    void grow() {
        const std::size_t cap = slots_ == 0 ? 16 : 2 * slots_;
        if (index_.size() < cap) index_.assign(cap, 0);
        else std::fill(index_.begin(), index_.begin() + static_cast<std::ptrdiff_t>(cap), 0);
        slots_ = cap;
        mask_ = cap - 1;
        for (std::size_t e = 0; e < entries_.size(); ++e) {
            std::size_t i = slot(entries_[e].key);
            while (index_[i] != 0) i = (i + 1) & mask_;
            index_[i] = static_cast<std::uint32_t>(e + 1);
        }
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> index_;  // 0: empty, else the entry's position + 1; the first slots_ in use
    std::size_t slots_ = 0;
    std::size_t mask_ = 0;
};

}  // namespace brisel::geometry
