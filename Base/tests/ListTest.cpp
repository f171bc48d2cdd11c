/*
 * Checks CList, an intrusive doubly linked list whose items carry their own links by deriving from
 * CListableObject, and CQueue built on such items. The tests add at both ends, insert after an
 * item, and remove from the head, middle and tail. Walk checks the forward links, backward links
 * and count against each other after each change. The misuse cases confirm each precondition's
 * expression and that a failed one leaves the list unchanged. The queue hands items back in push
 * order.
 */
#include "Base/QvtList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

// Deriving from CListableObject of itself gives each item the Next and Previous links the list
// sets.
struct CItem : CListableObject<CItem> {
    explicit CItem(char n) : name(n) {}
    char name;
};

// The names from head to tail, checked against the walk from tail to head
// and against the count.
std::string Walk(const CList<CItem>& list)
{
    std::string forward, backward;
    for (const CItem* item = list.Head(); item != nullptr; item = item->Next())
        forward += item->name;
    // Built by inserting at the front so it reads head to tail, where it must match the forward
    // walk.
    for (const CItem* item = list.Tail(); item != nullptr; item = item->Previous())
        backward.insert(backward.begin(), item->name);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list.Count());
    return forward;
}

TEST(List, AddsAtBothEndsAndInsertsAfterAnItem)
{
    CItem a('a'), b('b'), c('c'), d('d'), e('e');
    CList<CItem> list;
    list.AddTail(&b);
    EXPECT_EQ(list.Head(), &b);
    EXPECT_EQ(list.Tail(), &b);
    list.AddHead(&a);
    list.AddTail(&d);
    // b is in the middle, so c goes between b and d and the tail stays d.
    list.InsertAfter(&b, &c);
    EXPECT_EQ(Walk(list), "abcd");
    list.InsertAfter(&d, &e); // after the tail: the tail moves
    EXPECT_EQ(list.Tail(), &e);
    EXPECT_EQ(Walk(list), "abcde");
    EXPECT_TRUE(list.Contains(&c));

    CItem x('x');
    CList<CItem> other;
    // On an empty list AddHead sets both the head and the tail, as AddTail does.
    other.AddHead(&x);
    EXPECT_EQ(other.Head(), &x);
    EXPECT_EQ(other.Tail(), &x);
}

TEST(List, RemoveUnlinksFromAnyPlaceAndClearsTheLinks)
{
    struct Case {
        char removed;
        const char* left;
    };
    // Removes the head, the middle and the tail in turn, each from a fresh three-item list.
    for (const Case& c : {Case{'a', "bc"}, Case{'b', "ac"}, Case{'c', "ab"}}) {
        SCOPED_TRACE(c.removed);
        CItem items[] = {CItem('a'), CItem('b'), CItem('c')};
        CList<CItem> list;
        for (CItem& item : items)
            list.AddTail(&item);
        CItem* item = &items[c.removed - 'a'];
        EXPECT_EQ(list.Remove(item), item);
        EXPECT_EQ(Walk(list), c.left);
        // Remove clears the removed item's links, so it can join a list again.
        EXPECT_EQ(item->Next(), nullptr);
        EXPECT_EQ(item->Previous(), nullptr);
        EXPECT_FALSE(list.Contains(item));
    }

    CItem only('o');
    CList<CItem> list;
    list.AddTail(&only);
    list.Remove(&only);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
}

TEST(List, MisuseFailsTheAssertions)
{
    test::ScopedThrowingAsserts asserts;
    CItem a('a'), b('b'), outside('o');
    CList<CItem> list;
    list.AddTail(&a);
    list.AddTail(&b);

    struct Case {
        const char* what;
        std::function<void()> call;
        const char* expression;
    };
    const Case cases[] = {
        {"AddHead null", [&] { list.AddHead(nullptr); }, "pItem"},
        {"AddHead twice", [&] { list.AddHead(&b); }, "!Contains(pItem)"},
        {"AddTail null", [&] { list.AddTail(nullptr); }, "pItem"},
        {"AddTail twice", [&] { list.AddTail(&a); }, "!IsLinked(pItem)"},
        {"InsertAfter null", [&] { list.InsertAfter(nullptr, &outside); }, "pItem"},
        {"InsertAfter null new", [&] { list.InsertAfter(&a, nullptr); }, "pNewItem"},
        {"InsertAfter outsider", [&] { list.InsertAfter(&outside, &outside); },
         "Contains(pItem) && !Contains(pNewItem)"},
        {"InsertAfter member", [&] { list.InsertAfter(&a, &b); },
         "Contains(pItem) && !Contains(pNewItem)"},
        {"Remove null", [&] { list.Remove(nullptr); }, "pItem"},
        {"Remove outsider", [&] { list.Remove(&outside); }, "Contains(pItem)"},
        {"Contains null", [&] { list.Contains(nullptr); }, "pItem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no assertion";
        } catch (const test::AssertionFailure& e) {
            EXPECT_EQ(e.expression, c.expression);
        }
    }
    // Each failed assertion threw before any link changed, so the list still reads ab.
    EXPECT_EQ(Walk(list), "ab");
}

TEST(Queue, PopsInPushOrderThenNull)
{
    CItem a('a'), b('b'), c('c');
    CQueue<CItem> queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    queue.Push(&a);
    queue.Push(&b);
    EXPECT_EQ(queue.Pop(), &a);
    queue.Push(&c);
    // Only b and c are queued; a left with its Pop.
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.Pop(), &b);
    EXPECT_EQ(queue.Pop(), &c);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Size(), 0u);
    // Pop unlinks the item, so it can be pushed again.
    queue.Push(&a); // a popped item can queue again
    EXPECT_EQ(queue.Pop(), &a);
}

} // namespace
} // namespace Qvt
