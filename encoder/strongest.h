// Picks the strongest items of a scan in one pass: a bounded heap keeps the best `capacity`
// (value, index) pairs seen so far in the order "larger value first, then lower index", with the
// weakest of them on top, so each new item costs one comparison unless it gets in.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

template <std::size_t MaxItems> class StrongestItems {
  public:
    // Only values above floor (at least 0) are kept.
    explicit StrongestItems(int32_t capacity, double floor = 0.0)
        : capacity_(static_cast<std::size_t>(std::clamp<int32_t>(capacity, 0, MaxItems))),
          bar_(capacity_ > 0 ? floor : std::numeric_limits<double>::infinity()) {}

    // The value a new item must exceed to get in (never reached by NaN): the floor until the
    // heap is full, then the weakest kept value. A scan tests it before it looks at anything else.
    double bar() const { return bar_; }

    // Items must come in rising index order: an item then displaces the weakest kept one only
    // when its value is strictly larger, since on equal values the lower index ranks first.
    void offer(double value, int32_t index) {
        if (!(value > bar_)) return;
        if (size_ < capacity_)
            add({value, index});
        else
            replace_weakest({value, index});
        if (size_ == capacity_) bar_ = items_[0].value;
    }

    bool full() const { return size_ == capacity_; }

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

    // Puts the item at the bottom and lets it rise above every stronger parent. The new item has
    // the highest index so far, so a parent of equal value ranks before it.
    void add(Item item) {
        std::size_t at = size_++;
        while (at > 0) {
            const std::size_t parent = (at - 1) / 2;
            if (!(items_[parent].value >= item.value)) break;
            items_[at] = items_[parent];
            at = parent;
        }
        items_[at] = item;
    }

    // Puts the item in place of the top one and lets it sink below every weaker child. Children
    // are compared in full; against the new item, which has the highest index so far, a child
    // ranks after it only with a smaller value.
    void replace_weakest(Item item) {
        std::size_t at = 0;
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && ranks_before(items_[child], items_[child + 1])) ++child;
            if (!(item.value > items_[child].value)) break;
            items_[at] = items_[child];
            at = child;
        }
        items_[at] = item;
    }

    std::size_t capacity_;
    std::size_t size_ = 0;
    // The value a new item must exceed: the floor until full, then the weakest kept one's.
    double bar_;
    std::array<Item, MaxItems> items_;
};
