// Max-heap of spectral bins ordered by magnitude, with a fixed capacity so that it never
// allocates while running.
#pragma once

#include <vector>

namespace ovrin {

struct HeapEntry {
    float magnitude;
    int bin;        // bin index
    bool previous;  // the bin belongs to the previous frame
};

class PhaseHeap {
public:
    void resize(int capacity) {
        entries_.assign(static_cast<std::size_t>(capacity), HeapEntry{0.0f, 0, false});
        size_ = 0;
    }
    void clear() { size_ = 0; }
    bool empty() const { return size_ == 0; }
    int size() const { return size_; }

    // Returns false (and drops the entry) when the heap is full.
    bool push(const HeapEntry& entry) {
        if (size_ >= static_cast<int>(entries_.size())) return false;
        int i = size_++;
        while (i > 0) {
            int parent = (i - 1) / 2;
            if (!before(entry, entries_[parent])) break;
            entries_[i] = entries_[parent];
            i = parent;
        }
        entries_[i] = entry;
        return true;
    }

    HeapEntry pop() {
        HeapEntry top = entries_[0];
        HeapEntry last = entries_[--size_];
        int i = 0;
        for (;;) {
            int child = 2 * i + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && before(entries_[child + 1], entries_[child])) ++child;
            if (!before(entries_[child], last)) break;
            entries_[i] = entries_[child];
            i = child;
        }
        if (size_ > 0) entries_[i] = last;
        return top;
    }

private:
    // Larger magnitudes first; ties broken by bin, then previous frame first, so the order
    // never depends on anything but the entries.
    static bool before(const HeapEntry& a, const HeapEntry& b) {
        if (a.magnitude != b.magnitude) return a.magnitude > b.magnitude;
        if (a.bin != b.bin) return a.bin < b.bin;
        return a.previous && !b.previous;
    }

    std::vector<HeapEntry> entries_;
    int size_ = 0;
};

}  // namespace ovrin
