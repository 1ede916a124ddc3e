// A work array of plain values that reports an allocation failure by its
// result instead of throwing, and releases its memory on every return path.
// The term routines size these per call; growth keeps the contents.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <class T>
struct work_array {
    static_assert(std::is_trivially_copyable_v<T>, "plain values only");
    T* data = nullptr;
    std::size_t size = 0;      // elements in use
    std::size_t capacity = 0;  // elements allocated

    work_array() = default;
    work_array(const work_array&) = delete;
    work_array& operator=(const work_array&) = delete;
    ~work_array() { std::free(data); }

    // Makes room for n elements (contents kept) and sets size to n. 0 when
    // the memory cannot be had (the array is then unchanged).
    bool resize(std::size_t n) {
        if (n > capacity && !reserve(n)) return false;
        size = n;
        return true;
    }
    bool reserve(std::size_t n) {
        if (n <= capacity) return true;
        if (n > SIZE_MAX / sizeof(T)) return false;
        void* p = std::realloc(data, (n ? n : 1) * sizeof(T));
        if (!p) return false;
        data = static_cast<T*>(p);
        capacity = n;
        return true;
    }
    // Appends one element, growing by doubling. 0 when out of memory.
    bool push(const T& v) {
        if (size == capacity && !reserve(capacity < 16 ? 16 : capacity * 2)) return false;
        data[size++] = v;
        return true;
    }
    // Gives back the memory beyond the elements in use.
    void shrink() {
        if (size == capacity || size == 0) return;
        if (void* p = std::realloc(data, size * sizeof(T))) {
            data = static_cast<T*>(p);
            capacity = size;
        }
    }
    // Takes over the memory of `other`, which is left empty.
    void take(work_array& other) {
        std::free(data);
        data = other.data;
        size = other.size;
        capacity = other.capacity;
        other.data = nullptr;
        other.size = other.capacity = 0;
    }
    void release() {
        std::free(data);
        data = nullptr;
        size = capacity = 0;
    }
    T& operator[](std::size_t k) { return data[k]; }
    const T& operator[](std::size_t k) const { return data[k]; }
};

// A float array whose data start on a 64-byte boundary, for the vector
// loads of the non-bonded kernels.
struct aligned_floats {
    work_array<float> raw;
    float* data = nullptr;
    // Room for n floats (contents not kept). 0 when the memory cannot be had.
    bool resize(std::size_t n) {
        if (n > SIZE_MAX / sizeof(float) - 16 || !raw.resize(n + 16)) return false;
        data = raw.data + (16 - reinterpret_cast<std::uintptr_t>(raw.data) / sizeof(float) % 16) % 16;
        return true;
    }
};
