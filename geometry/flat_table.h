#pragma once
// An open-addressing hash table (linear probing) for small trivially copyable keys and values:
// the scratch tables of the per-mesh passes, reused between calls without giving memory back.
// It only looks keys up and inserts them; nothing iterates it, so the slot order never reaches
// an output.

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
        if (slots_.size() < cap || (slots_.size() > 4 * cap && slots_.size() > 4096)) slots_ = std::vector<Slot>(cap);
        used_.assign(slots_.size(), 0);
        mask_ = slots_.size() - 1;
        size_ = 0;
    }

    // The value stored for k, with k stored first as v when absent (then second is true). The
    // pointer holds until the next insert.
    std::pair<V*, bool> try_emplace(const K& k, const V& v) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        std::size_t i = index(k);
        while (used_[i]) {
            if (slots_[i].key == k) return {&slots_[i].value, false};
            i = (i + 1) & mask_;
        }
        used_[i] = 1;
        slots_[i] = Slot{k, v};
        ++size_;
        return {&slots_[i].value, true};
    }

    V* find(const K& k) {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = index(k); used_[i]; i = (i + 1) & mask_)
            if (slots_[i].key == k) return &slots_[i].value;
        return nullptr;
    }

private:
    struct Slot {
        K key;
        V value;
    };

    std::size_t index(const K& k) const { return static_cast<std::size_t>(mix64(Hash{}(k))) & mask_; }

    void grow() {
        std::vector<Slot> old_slots = std::move(slots_);
        std::vector<std::uint8_t> old_used = std::move(used_);
        reset(old_slots.size());
        for (std::size_t i = 0; i < old_slots.size(); ++i)
            if (old_used[i]) try_emplace(old_slots[i].key, old_slots[i].value);
    }

    std::vector<Slot> slots_;
    std::vector<std::uint8_t> used_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace brisel::geometry
