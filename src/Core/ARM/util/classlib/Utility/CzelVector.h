// Growable array of item pointers. The vector does not own the objects.
#ifndef CZEL_VECTOR_H
#define CZEL_VECTOR_H

#include <memory>
#include <new>

// Slots below VCount hold the added pointers in order. Callers must keep the objects alive while
// they are in use here and delete them themselves.
template <class T>
class CzelVector {
public:
    CzelVector() : VElements(new T*[1]()) {}
    ~CzelVector() = default;

    CzelVector(const CzelVector&) = delete;
    CzelVector& operator=(const CzelVector&) = delete;

    int Size() const { return VCount; }
    int GetCapacity() const { return VCapacity; }

    T* ElementAt(int index) const
    {
        // Null means a bad index, or a null that was added as an element.
        return (index >= 0 && index < VCount) ? VElements[index] : nullptr;
    }

    void AddElement(T* element)
    {
        if (VCount + 1 > VCapacity) {
            ensureCapacityHelper(VCount + 1);
        }
        VElements[VCount++] = element;
    }

    void RemoveAllElements()
    {
        for (int i = 0; i < VCount; ++i) {
            VElements[i] = nullptr;
        }
        // Capacity is kept, so refilling needs no new allocation until it is exceeded.
        VCount = 0;
    }

    void ensureCapacityHelper(int minimum)
    {
        // With the increment of 10, capacity goes 1, 11, 21: the second and twelfth adds
        // reallocate. A larger minimum wins, so 50 asked at capacity 11 gives 50.
        int capacity = VIncrement >= 1 ? VCapacity + VIncrement : VCapacity * 2;
        if (capacity < minimum) {
            capacity = minimum;
        }
        // Allocated before the old array is released, so a throwing new leaves the vector
        // unchanged.
        std::unique_ptr<T*[]> grown(new T*[capacity]());
        arraycopy(VElements.get(), 0, grown.get(), 0, VCount);
        VElements = std::move(grown);
        VCapacity = capacity;
    }

    static void arraycopy(T* const* source, int sourcePos, T** destination, int destinationPos, int length)
    {
        for (int i = 0; i < length; ++i) {
            destination[destinationPos + i] = source[sourcePos + i];
        }
    }

private:
    std::unique_ptr<T*[]> VElements;
    int VCount = 0;
    int VIncrement = 10;
    int VCapacity = 1;
};

#endif
