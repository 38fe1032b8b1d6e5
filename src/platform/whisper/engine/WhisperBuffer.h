#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace kestrin::engine {

// Zero-filled float scratch of a window's size (megabytes), mapped on its own
// and unmapped when done. Through malloc such blocks stay in this process's
// heap after use, so the encoder's scratch and the decoder's cross-attention
// keys would both count towards the resident peak; and they are mapped in
// 2 MB pages where the kernel allows it, as a window touches every page of
// them and small-page faults are costly on virtual machines.
class WhisperBuffer {
public:
    WhisperBuffer() = default;
    explicit WhisperBuffer(size_t floats)
        : m_size(floats)
    {
        if (floats == 0)
            return;
        m_bytes = floats * sizeof(float);
        void* p = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        if (m_bytes >= (size_t(2) << 20))
            madvise(p, m_bytes, MADV_HUGEPAGE);
        m_data = static_cast<float*>(p);
    }
    ~WhisperBuffer() { release(); }
    WhisperBuffer(const WhisperBuffer&) = delete;
    WhisperBuffer& operator=(const WhisperBuffer&) = delete;
    WhisperBuffer(WhisperBuffer&& other) noexcept { swap(other); }
    WhisperBuffer& operator=(WhisperBuffer&& other) noexcept
    {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }

    float* data() { return m_data; }
    const float* data() const { return m_data; }
    size_t size() const { return m_size; }
    float& operator[](size_t i) { return m_data[i]; }
    const float& operator[](size_t i) const { return m_data[i]; }

    void release()
    {
        if (m_data)
            munmap(m_data, m_bytes);
        m_data = nullptr;
        m_size = m_bytes = 0;
    }

private:
    void swap(WhisperBuffer& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_bytes, other.m_bytes);
    }

    float* m_data = nullptr;
    size_t m_size = 0;
    size_t m_bytes = 0;
};

} // namespace kestrin::engine
