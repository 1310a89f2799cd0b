#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace ventrix {

// An array sized once at the start of a run. Allocation failure is reported, not thrown, so a
// width too large for the machine becomes a clear error instead of a crash; the elements are
// left uninitialised so that a large buffer costs memory only as it is filled.
template <typename T> class FixedBuffer {
public:
    bool allocate(std::size_t count) {
        m_data.reset(new (std::nothrow) T[count]);
        m_size = m_data ? count : 0;
        return m_data != nullptr || count == 0;
    }
    void release() {
        m_data.reset();
        m_size = 0;
    }

    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

private:
    std::unique_ptr<T[]> m_data;
    std::size_t m_size = 0;
};

} // namespace ventrix
