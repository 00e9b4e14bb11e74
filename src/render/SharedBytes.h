#pragma once
// An immutable byte sequence whose copies share one storage: copying it counts a
// reference and never copies the bytes. Its bytes are written once, by the function
// that makes it, before any copy exists; afterwards nothing can write to them, so every
// holder sees the same bytes for as long as it holds them, whatever happens to the
// others. The storage goes with the last holder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace zaviv {

class SharedBytes {
public:
    using value_type = uint8_t;
    using const_iterator = const uint8_t*;
    using iterator = const_iterator;

    SharedBytes() = default;

    // size bytes, which write(uint8_t* bytes) fills: they are not cleared first, so
    // write must set every one of them. write is the only code that ever writes them.
    // It is called for no bytes too (with a valid pointer), since the writer may have
    // more to do than write.
    template <class Write>
    static SharedBytes written(size_t size, Write&& write) {
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        std::forward<Write>(write)(bytes.get());
        SharedBytes made;
        made.bytes_ = std::move(bytes);
        made.size_ = size;
        return made;
    }

    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    uint8_t operator[](size_t i) const { return data()[i]; }

    // Equal bytes, whether or not the storage is the same.
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a.size_ == b.size_ && (a.bytes_ == b.bytes_ || std::equal(a.begin(), a.end(), b.begin()));
    }
    friend bool operator!=(const SharedBytes& a, const SharedBytes& b) { return !(a == b); }

private:
    std::shared_ptr<const uint8_t[]> bytes_;
    size_t size_ = 0;
};

}  // namespace zaviv
