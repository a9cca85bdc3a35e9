// Picks the strongest items of a scan in one pass: a bounded heap keeps the best `capacity`
// (value, index) pairs seen so far in the order "larger value first, then lower index", with the
// weakest of them on top, so each new item costs one comparison unless it gets in.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

template <std::size_t MaxItems> class StrongestItems {
  public:
    explicit StrongestItems(int32_t capacity)
        : capacity_(static_cast<std::size_t>(std::clamp<int32_t>(capacity, 0, MaxItems))) {}

    // Items must come in rising index order: an item then displaces the weakest kept one only
    // when its value is strictly larger, since on equal values the lower index ranks first.
    void offer(double value, int32_t index) {
        if (size_ < capacity_) {
            items_[size_++] = {value, index};
            std::push_heap(items_.begin(), items_.begin() + size_, ranks_before);
        } else if (size_ > 0 && value > items_[0].value) {
            replace_weakest({value, index});
        }
    }

    // Calls f(index) for every kept item, in no particular order.
    template <class F> void for_each_index(F&& f) const {
        for (std::size_t i = 0; i < size_; ++i)
            f(items_[i].index);
    }

  private:
    struct Item {
        double value;
        int32_t index;
    };
    // "a ranks before b" is the heap's less-than, which puts the weakest kept item on top.
    static bool ranks_before(const Item& a, const Item& b) {
        return a.value > b.value || (a.value == b.value && a.index < b.index);
    }

    // Puts the item in place of the top one and lets it sink below every weaker child.
    void replace_weakest(Item item) {
        std::size_t at = 0;
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && ranks_before(items_[child], items_[child + 1])) ++child;
            if (!ranks_before(item, items_[child])) break;
            items_[at] = items_[child];
            at = child;
        }
        items_[at] = item;
    }

    std::size_t capacity_;
    std::size_t size_ = 0;
    std::array<Item, MaxItems> items_;
};
