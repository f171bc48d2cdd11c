// The intrusive doubly linked list and the first-in first-out queue built on
// it. An item derives from CListableObject of its own type, which holds its
// links; a list never owns its items, so their owner removes and deletes
// them. Nothing here allocates, so nothing can fail: misuse is a failed
// assertion.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Base/QvtAssert.h"

namespace Qvt {

template <typename T>
class CList;

// The links of a list item: both null while the item is in no list.
template <typename T>
class CListableObject {
public:
    T* Previous() const { return mPrevious; }
    T* Next() const { return mNext; }

private:
    friend class CList<T>;
    T* mPrevious = nullptr;
    T* mNext = nullptr;
};

template <typename T>
class CList {
public:
    CList() = default;
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    T* Head() const { return mHead; }
    T* Tail() const { return mTail; }
    uint32_t Count() const { return mCount; }

    // Walks from the head.
    bool Contains(const T* pItem) const
    {
        QVT_ASSERT(pItem);
        for (const T* item = mHead; item != nullptr; item = Links(item).mNext) {
            if (item == pItem)
                return true;
        }
        return false;
    }

    void AddHead(T* pItem)
    {
        QVT_ASSERT(pItem);
        QVT_ASSERT(!Contains(pItem));
        Links(pItem).mNext = mHead;
        if (mHead != nullptr)
            Links(mHead).mPrevious = pItem;
        else
            mTail = pItem;
        mHead = pItem;
        ++mCount;
    }

    // The cheap check only: queues append often and stay unwalked.
    void AddTail(T* pItem)
    {
        QVT_ASSERT(pItem);
        QVT_ASSERT(!IsLinked(pItem));
        Links(pItem).mPrevious = mTail;
        if (mTail != nullptr)
            Links(mTail).mNext = pItem;
        else
            mHead = pItem;
        mTail = pItem;
        ++mCount;
    }

    void InsertAfter(T* pItem, T* pNewItem)
    {
        QVT_ASSERT(pItem);
        QVT_ASSERT(pNewItem);
        QVT_ASSERT(Contains(pItem) && !Contains(pNewItem));
        T* next = Links(pItem).mNext;
        Links(pNewItem).mPrevious = pItem;
        Links(pNewItem).mNext = next;
        Links(pItem).mNext = pNewItem;
        if (next != nullptr)
            Links(next).mPrevious = pNewItem;
        else
            mTail = pNewItem;
        ++mCount;
    }

    // Unlinks the item and clears its links; returns it.
    T* Remove(T* pItem)
    {
        QVT_ASSERT(pItem);
        QVT_ASSERT(Contains(pItem));
        CListableObject<T>& links = Links(pItem);
        if (links.mPrevious != nullptr)
            Links(links.mPrevious).mNext = links.mNext;
        else
            mHead = links.mNext;
        if (links.mNext != nullptr)
            Links(links.mNext).mPrevious = links.mPrevious;
        else
            mTail = links.mPrevious;
        links.mPrevious = nullptr;
        links.mNext = nullptr;
        --mCount;
        return pItem;
    }

private:
    static CListableObject<T>& Links(T* item)
    {
        static_assert(std::is_base_of_v<CListableObject<T>, T>,
                      "list items derive from CListableObject of their own type");
        return *item;
    }
    static const CListableObject<T>& Links(const T* item) { return Links(const_cast<T*>(item)); }

    // An item in a list has a neighbour or is the only item.
    bool IsLinked(T* item) const
    {
        return Links(item).mPrevious != nullptr || Links(item).mNext != nullptr || item == mHead;
    }

    T* mHead = nullptr;
    T* mTail = nullptr;
    uint32_t mCount = 0;
};

// Items enter at the tail and leave at the head.
template <typename T>
class CQueue {
public:
    void Push(T* pItem) { mList.AddTail(pItem); }
    // The oldest item, or null when the queue is empty.
    T* Pop() { return mList.Count() != 0 ? mList.Remove(mList.Head()) : nullptr; }
    uint32_t Size() const { return mList.Count(); }

private:
    CList<T> mList;
};

} // namespace Qvt
