#pragma once
// Open-addressing hash map from entity id to a value: one flat slot array (linear probing,
// power-of-two capacity, at most 3/4 full), so a decoder's entity cache costs no node allocation
// per entry and clearing it keeps the capacity.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace brisel::core {

template <class V, class Hash>
class IdMap {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    V* find(std::uint32_t id) {
        if (size_ == 0) return nullptr;
        for (std::size_t i = Hash{}(id)&mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.value) return nullptr;
            if (s.id == id) return &*s.value;
        }
    }
    const V* find(std::uint32_t id) const { return const_cast<IdMap*>(this)->find(id); }

    // Inserts or replaces; returns the stored value.
    V& insert_or_assign(std::uint32_t id, V value) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        for (std::size_t i = Hash{}(id)&mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.value) {
                s.id = id;
                s.value.emplace(std::move(value));
                ++size_;
                return *s.value;
            }
            if (s.id == id) {
                *s.value = std::move(value);
                return *s.value;
            }
        }
    }

    // Removes every entry, keeping the slot array.
    void clear() {
        if (size_ == 0) return;
        for (Slot& s : slots_) s.value.reset();
        size_ = 0;
    }

private:
    struct Slot {
        std::uint32_t id = 0;
        std::optional<V> value;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        const std::size_t cap = old.empty() ? 64 : old.size() * 2;
        slots_ = std::vector<Slot>(cap);
        mask_ = cap - 1;
        size_ = 0;
        for (Slot& s : old)
            if (s.value) insert_or_assign(s.id, std::move(*s.value));
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace brisel::core
