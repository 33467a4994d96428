// The templates behind the toolkit's generated containers: the group (an
// ordered set), the map (ordered text keys) and the counted list. An
// instance fixes only how a value is taken in, let go, compared and handed
// out (the traits). Internal: the C functions of each container wrap these.
#ifndef PLXCONTAINERTEMPLATE_H
#define PLXCONTAINERTEMPLATE_H

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "plxlog/src/util/CxSystem.h"
#include "plxlog/src/PLxToolkitState.h"

namespace plx {

// Traits of owned text values.
struct TextValue {
    // Stored is the copy that a container owns, In is a pointer borrowed from the caller, and Out
    // is a fresh copy that the receiver must free. The templates also rely on Stored converting to
    // In, because copying a container passes stored values back in as arguments, and they test
    // both for null.
    typedef char* Stored;
    typedef const char* In;
    typedef char* Out;
    // Null comes back both for a null input and for a failed strdup, so a caller that accepts null
    // values has to look at v as well, as Map::put does.
    static Stored take(In v) { return v ? strdup(v) : nullptr; }
    // Null is accepted by free, so a map entry stored without a value needs no special case.
    static void let(Stored v) { std::free(v); }
    // Null equals nothing, not even another null, so a search for a null item finds no entry.
    static bool equal(Stored a, In b) { return a && b && std::strcmp(a, b) == 0; }
    // Being a copy, the text stays usable after its entry is removed. Null means that there was no
    // value or no memory for the copy.
    static Out hand(Stored v) { return v ? strdup(v) : nullptr; }
};

// Zeroed memory is the empty state of these containers: null first and last links and, for a list,
// a count of 0. No constructor runs, so C has to be a plain struct, and the memory goes back
// through std::free.
template <class C>
C* allocZeroed() {
    return static_cast<C*>(std::calloc(1, sizeof(C)));
}

// ---- group: first/last links; link: next, prev, value, group ----------

template <class G, class L, class T>
struct Group {
    // Walks the links from the start and compares with T::equal, so add and rem, which both search
    // here, take time in proportion to the size of the group. The result is the link itself, which
    // the group still owns.
    static L* find(G* g, typename T::In v) {
        if (!g || !v) return nullptr;
        for (L* l = g->first; l; l = l->next)
            if (T::equal(l->value, v)) return l;
        return nullptr;
    }
    // Appends at the end, so a walk gives the values in the order they were added. The result 0
    // stands for a null argument, a value already present or a failed allocation; in each case the
    // group is unchanged.
    static PLxBool add(G* g, typename T::In v) {
        if (!g || !v || find(g, v)) return 0;
        L* l = allocZeroed<L>();
        if (!l) return 0;
        // The value is taken before any pointer of the group changes, so a failure here only has
        // to release the unused link.
        typename T::Stored s = T::take(v);
        if (!s) {
            std::free(l);
            return 0;
        }
        l->value = s;
        // This back pointer lets remLink and iterRem work from the link alone, without the group
        // as an argument.
        l->group = g;
        // Adding B to a group that holds A sets B's prev to A, A's next to B and last to B. In an
        // empty group last is null, so first is set to the new link instead.
        l->prev = g->last;
        if (g->last) g->last->next = l;
        else g->first = l;
        g->last = l;
        return 1;
    }
    // Unlinks first, so that the group is consistent while the value goes.
    static void remLink(L* l) {
        G* g = l->group;
        // A missing neighbour means that the link stands at that end, so the group's own first or
        // last moves instead. When the only link goes, both become null.
        if (l->prev) l->prev->next = l->next;
        else g->first = l->next;
        if (l->next) l->next->prev = l->prev;
        else g->last = l->prev;
        // Saved before the link is freed, because T::let needs it afterwards.
        typename T::Stored s = l->value;
        std::free(l);
        T::let(s);
    }
    // The argument serves only for the search and is not read after the removal, so it may be the
    // very text that the link holds.
    static PLxBool rem(G* g, typename T::In v) {
        L* l = find(g, v);
        if (!l) return 0;
        remLink(l);
        return 1;
    }
    // Each remLink moves first onward, so the loop ends when the group is empty. Inside the struct
    // the plain name free means this function, which is why memory is released with the qualified
    // std::free.
    static void free(G* g) {
        if (!g) return;
        while (g->first) remLink(g->first);
        std::free(g);
    }
    // The iterator is the link itself: null means the end, and any other link already stands on a
    // value that get can read. A loop reads with get and then moves with next. Removing the
    // current link with rem leaves the iterator dangling, so a walk that removes has to use
    // iterRem.
    static L* iterator(G* g) { return g ? g->first : nullptr; }
    static typename T::Out get(L* l) { return l ? T::hand(l->value) : nullptr; }
    static L* next(L* l) { return l ? l->next : nullptr; }
    static L* iterRem(L* l) {
        if (!l) return nullptr;
        // The successor is read before the link is freed. Removing at B in A, B, C returns C, so
        // the caller goes on with that result; calling next on it as well would skip C.
        L* n = l->next;
        remLink(l);
        return n;
    }
};

// ---- map: first/last nodes; node: next, prev, key, value, map ---------

template <class M, class N, class T>
struct Map {
    // Compares keys exactly, upper and lower case being different. Since the result is the node
    // and not its value, it tells a missing key from a key that is stored with a null value, which
    // get cannot do.
    static N* getNode(M* m, const char* key) {
        if (!m || !key) return nullptr;
        for (N* n = m->first; n; n = n->next)
            if (std::strcmp(n->key, key) == 0) return n;
        return nullptr;
    }
    // A new key goes to the end, while an existing key keeps its node and its place and only
    // changes its value. The order is therefore that of first insertion, not an alphabetical one.
    // A null value is stored as null, but a null key is refused.
    static PLxBool put(M* m, const char* key, typename T::In v) {
        if (!m || !key) return 0;
        // Taken before the old value is let go, so v may be the value that the node holds at this
        // moment.
        typename T::Stored s = T::take(v);
        // A null result is a failure only when there was something to take.
        if (v && !s) return 0;
        N* n = getNode(m, key);
        if (n) {
            // The node receives its new value before the old one is let go, so the map does not
            // refer to a released value in between.
            typename T::Stored old = n->value;
            n->value = s;
            T::let(old);
            return 1;
        }
        n = allocZeroed<N>();
        char* k = strdup(key);
        // Either allocation may have failed, and std::free accepts the null one. The value taken
        // above must be let go as well, because no node owns it yet.
        if (!n || !k) {
            std::free(n);
            std::free(k);
            T::let(s);
            return 0;
        }
        n->key = k;
        n->value = s;
        // Records the owner of the node; remNode does not read it and takes the map as an
        // argument.
        n->map = m;
        n->prev = m->last;
        if (m->last) m->last->next = n;
        else m->first = n;
        m->last = n;
        return 1;
    }
    // The node must belong to m, because the ends of m are changed without a look at the node's
    // map field. A null node is ignored, which lets rem pass on the result of a search that found
    // nothing.
    static void remNode(M* m, N* n) {
        if (!m || !n) return;
        if (n->prev) n->prev->next = n->next;
        else m->first = n->next;
        if (n->next) n->next->prev = n->prev;
        else m->last = n->prev;
        // The value is let go last, when the map no longer leads to it and the key and node are
        // already released.
        typename T::Stored s = n->value;
        std::free(n->key);
        std::free(n);
        T::let(s);
    }
    // Removes from the front until first is null, then releases the map record, so nodes that
    // callers still hold as iterators become invalid.
    static void free(M* m) {
        if (!m) return;
        while (m->first) remNode(m, m->first);
        std::free(m);
    }
    // The copy gets its own keys, and its values are taken anew through T::take, so with TextValue
    // the two maps share no memory. Walking from first keeps the order. As put searches the copy
    // for each key, the time grows with the square of the number of entries.
    static M* copy(M* m) {
        if (!m) return nullptr;
        M* c = allocZeroed<M>();
        if (!c) return nullptr;
        for (N* n = m->first; n; n = n->next) {
            // A partial copy is not handed out: the entries made so far are released and the
            // result is null, as it is for a null m.
            if (!put(c, n->key, n->value)) {
                free(c);
                return nullptr;
            }
        }
        return c;
    }
    // Null can mean a missing key, a stored null or a failed copy. With TextValue a non-null
    // result is a new string that the caller frees.
    static typename T::Out get(M* m, const char* key) {
        N* n = getNode(m, key);
        return n ? T::hand(n->value) : nullptr;
    }
    static void rem(M* m, const char* key) { remNode(m, getNode(m, key)); }
    // The node serves as the iterator, as in Group; an empty map gives null at once. Replacing a
    // value with put during a walk keeps the node valid, whereas removing its key does not.
    static N* iterator(M* m) { return m ? m->first : nullptr; }
    // The key is handed out as a strdup copy whatever T is, so the caller frees it even where the
    // values follow another rule.
    static char* key(N* n) { return n ? strdup(n->key) : nullptr; }
    // Uses T::hand just as get does, so a value has the same ownership whether it is reached by
    // key or by a walk.
    static typename T::Out val(N* n) { return n ? T::hand(n->value) : nullptr; }
    static N* next(N* n) { return n ? n->next : nullptr; }
};

// ---- list: first/last nodes and a count; node: next, prev, item, list --

template <class Li, class N, class T>
struct List {
    // Unlike Group::add this does not look for an equal item, so duplicates are kept and the time
    // does not depend on the length. Null items are refused, and a failure leaves the list as it
    // was.
    static PLxBool append(Li* l, typename T::In item) {
        if (!l || !item) return 0;
        N* n = allocZeroed<N>();
        if (!n) return 0;
        typename T::Stored s = T::take(item);
        // Null items were turned away above, so a null here can only be a failed take, and no test
        // of the argument is needed as in Map::put.
        if (!s) {
            std::free(n);
            return 0;
        }
        n->item = s;
        // remLink finds the list through this pointer, so a node can be removed without naming its
        // list.
        n->list = l;
        n->prev = l->last;
        if (l->last) l->last->next = n;
        else l->first = n;
        l->last = n;
        // Has to stay in step with the nodes: index checks its range against count, and sort uses
        // it to reserve memory.
        ++l->count;
        return 1;
    }
    // Removes exactly this node, which matters in a list with equal items, where a search would
    // find the first of them. A null node is ignored.
    static void remLink(N* n) {
        if (!n || !n->list) return;
        Li* l = n->list;
        // In A, B, C, removing B joins A and C. Removing A moves first to B, and removing C moves
        // last to B.
        if (n->prev) n->prev->next = n->next;
        else l->first = n->next;
        if (n->next) n->next->prev = n->prev;
        else l->last = n->prev;
        // The links and the count are both correct again before T::let runs on the item.
        --l->count;
        typename T::Stored s = n->item;
        std::free(n);
        T::let(s);
    }
    // Takes nodes off the front until none is left and then releases the list record; a null list
    // is ignored.
    static void free(Li* l) {
        if (!l) return;
        while (l->first) remLink(l->first);
        std::free(l);
    }
    // Takes each item anew through append, which keeps order and duplicates. There is no search as
    // in Map::copy, so the time grows only with the length. If an append fails, the partial copy
    // is released and the result is null.
    static Li* copy(Li* l) {
        if (!l) return nullptr;
        Li* c = allocZeroed<Li>();
        if (!c) return nullptr;
        for (N* n = l->first; n; n = n->next) {
            if (!append(c, n->item)) {
                free(c);
                return nullptr;
            }
        }
        return c;
    }
    // Returns the first node whose item is equal; further equal items can be found by walking on
    // from its next. With TextValue a null item finds nothing.
    static N* find(Li* l, typename T::In item) {
        if (!l) return nullptr;
        for (N* n = l->first; n; n = n->next)
            if (T::equal(n->item, item)) return n;
        return nullptr;
    }
    // Returns the stored item itself and not a copy as get does. It still belongs to the list, so
    // the caller must not free it, and with TextValue it is valid only until its node is removed.
    static typename T::In index(Li* l, int32_t i) {
        // Positions run from 0 to count - 1; others give null, and so does an empty list.
        if (!l || i < 0 || i >= l->count) return nullptr;
        // For i = 2 the loop below steps twice and stops at the third node. Each call starts from
        // the front, so visiting a whole list is quicker with iterator and next.
        N* n = l->first;
        while (n && i-- > 0) n = n->next;
        return n ? n->item : nullptr;
    }
    // Items move between the nodes; the nodes keep their places.
    static void sort(Li* l, int (*cmp)(const void*, const void*)) {
        // The comparison function is given to qsort as it is, so its arguments point to the array
        // slots and not to the items. For text it has to read a char* through each argument before
        // comparing.
        if (!l || !cmp || l->count < 2) return;
        std::vector<typename T::Stored> items;
        try {
            // This is the one step that may throw, since push_back then stays within the reserved
            // room. The exception is caught here because the callers are C functions; the list
            // then keeps its old order.
            items.reserve(static_cast<size_t>(l->count));
        } catch (const std::bad_alloc&) {
            return;
        }
        for (N* n = l->first; n; n = n->next) items.push_back(n->item);
        // The array holds the stored values themselves, so nothing is taken or let go here. Items
        // that compare equal may come out in any order, because qsort is not stable.
        std::qsort(items.data(), items.size(), sizeof(typename T::Stored), cmp);
        size_t i = 0;
        // Nodes that held C, A, B now hold A, B, C. Only the item fields are rewritten, so an
        // iterator from before the sort is still valid but may stand on a different item.
        for (N* n = l->first; n; n = n->next) n->item = items[i++];
    }
    // Gives the first node, or null for an empty or null list, and is used with get and next in
    // the same way as the iterator of Group.
    static N* iterator(Li* l) { return l ? l->first : nullptr; }
    // Hands the item out through T::hand, so with TextValue the caller owns the copy and can keep
    // it after the node is gone.
    static typename T::Out get(N* n) { return n ? T::hand(n->item) : nullptr; }
    static N* next(N* n) { return n ? n->next : nullptr; }
    // Removes the item under the iterator and returns the following node, or null after the last
    // one. The old iterator is freed, so the caller has to replace it with the result.
    static N* iterRem(N* n) {
        if (!n) return nullptr;
        // Read before remLink frees the node. The local name hides the member function next for
        // the rest of this function.
        N* next = n->next;
        remLink(n);
        return next;
    }
};

}  // namespace plx

// The C functions of one group, internal and public forms.
#define PLX_DEFINE_GROUP(N, T)                                                                  \
    struct PLx##N##Link {                                                                       \
        PLx##N##Link* next;                                                                     \
        PLx##N##Link* prev;                                                                     \
        T::Stored value;                                                                        \
        PLx##N* group;                                                                          \
    };                                                                                          \
    struct PLx##N {                                                                             \
        PLx##N##Link* first;                                                                    \
        PLx##N##Link* last;                                                                     \
    };                                                                                          \
    typedef plx::Group<PLx##N, PLx##N##Link, T> N##Impl;                                        \
    extern "C" {                                                                                \
    PLx##N* plxIntlAlloc##N(void) { return plx::allocZeroed<PLx##N>(); }                        \
    void plxIntlFree##N(PLx##N* g) { N##Impl::free(g); }                                        \
    PLxBool plxIntl##N##Add(PLx##N* g, T::In v) { return N##Impl::add(g, v); }                  \
    PLxBool plxIntl##N##Rem(PLx##N* g, T::In v) { return N##Impl::rem(g, v); }                  \
    PLx##N##Link* plxIntl##N##Iterator(PLx##N* g) { return N##Impl::iterator(g); }              \
    PLxBool plxIntl##N##IterHasNext(PLx##N##Link* l) { return l != nullptr; }                   \
    T::Out plxIntl##N##IterGet(PLx##N##Link* l) { return N##Impl::get(l); }                     \
    PLx##N##Link* plxIntl##N##IterNext(PLx##N##Link* l) { return N##Impl::next(l); }            \
    PLx##N##Link* plxIntl##N##IterRem(PLx##N##Link* l) { return N##Impl::iterRem(l); }          \
    PLx##N* PLxAlloc##N(void) { return plxIntlAlloc##N(); }                                     \
    void PLxFree##N(PLx##N* g) {                                                                \
        plxLockedVoid([&] { N##Impl::free(g); });                                             \
    }                                                                                           \
    PLxBool PLx##N##Add(PLx##N* g, T::In v) {                                                   \
        return plxLocked<PLxBool>(0, [&] { return N##Impl::add(g, v); });                     \
    }                                                                                           \
    PLxBool PLx##N##Rem(PLx##N* g, T::In v) {                                                   \
        return plxLocked<PLxBool>(0, [&] { return N##Impl::rem(g, v); });                     \
    }                                                                                           \
    PLx##N##Link* PLx##N##Iterator(PLx##N* g) {                                                 \
        return plxLocked<PLx##N##Link*>(nullptr, [&] { return N##Impl::iterator(g); });       \
    }                                                                                           \
    PLxBool PLx##N##IterHasNext(PLx##N##Link* l) { return l != nullptr; }                       \
    T::Out PLx##N##IterGet(PLx##N##Link* l) {                                                   \
        return plxLocked<T::Out>(nullptr, [&] { return N##Impl::get(l); });                   \
    }                                                                                           \
    PLx##N##Link* PLx##N##IterNext(PLx##N##Link* l) {                                           \
        return plxLocked<PLx##N##Link*>(nullptr, [&] { return N##Impl::next(l); });           \
    }                                                                                           \
    PLx##N##Link* PLx##N##IterRem(PLx##N##Link* l) {                                            \
        return plxLocked<PLx##N##Link*>(nullptr, [&] { return N##Impl::iterRem(l); });        \
    }                                                                                           \
    PLx##N##Link* PLx##N##GetLink(PLx##N* g, T::In v) { return N##Impl::find(g, v); }           \
    }

// The C functions of one map, internal and public forms.
#define PLX_DEFINE_MAP(N, T)                                                                    \
    struct PLx##N##Node {                                                                       \
        PLx##N##Node* next;                                                                     \
        PLx##N##Node* prev;                                                                     \
        char* key;                                                                              \
        T::Stored value;                                                                        \
        PLx##N* map;                                                                            \
    };                                                                                          \
    struct PLx##N {                                                                             \
        PLx##N##Node* first;                                                                    \
        PLx##N##Node* last;                                                                     \
    };                                                                                          \
    typedef plx::Map<PLx##N, PLx##N##Node, T> N##Impl;                                          \
    extern "C" {                                                                                \
    PLx##N* plxIntlAlloc##N(void) { return plx::allocZeroed<PLx##N>(); }                        \
    PLx##N* plxIntlCopy##N(PLx##N* m) { return N##Impl::copy(m); }                              \
    void plxIntlFree##N(PLx##N* m) { N##Impl::free(m); }                                        \
    PLxBool plxIntl##N##Put(PLx##N* m, const char* k, T::In v) { return N##Impl::put(m, k, v); } \
    T::Out plxIntl##N##Get(PLx##N* m, const char* k) { return N##Impl::get(m, k); }             \
    void plxIntl##N##Rem(PLx##N* m, const char* k) { N##Impl::rem(m, k); }                      \
    PLxBool plxIntl##N##HasKey(PLx##N* m, const char* k) {                                      \
        return N##Impl::getNode(m, k) != nullptr;                                               \
    }                                                                                           \
    PLx##N##Node* plxIntl##N##Iterator(PLx##N* m) { return N##Impl::iterator(m); }              \
    PLxBool plxIntl##N##IterHasNext(PLx##N##Node* n) { return n != nullptr; }                   \
    char* plxIntl##N##IterGetKey(PLx##N##Node* n) { return N##Impl::key(n); }                   \
    T::Out plxIntl##N##IterGetVal(PLx##N##Node* n) { return N##Impl::val(n); }                  \
    PLx##N##Node* plxIntl##N##IterNext(PLx##N##Node* n) { return N##Impl::next(n); }            \
    PLx##N##Node* plxIntl##N##GetNode(PLx##N* m, const char* k) {                               \
        return N##Impl::getNode(m, k);                                                          \
    }                                                                                           \
    void plxIntl##N##RemNode(PLx##N* m, PLx##N##Node* n) { N##Impl::remNode(m, n); }            \
    PLx##N* PLxAlloc##N(void) { return plxIntlAlloc##N(); }                                     \
    PLx##N* PLxCopy##N(PLx##N* m) {                                                             \
        return plxLocked<PLx##N*>(nullptr, [&] { return N##Impl::copy(m); });                 \
    }                                                                                           \
    void PLxFree##N(PLx##N* m) {                                                                \
        plxLockedVoid([&] { N##Impl::free(m); });                                             \
    }                                                                                           \
    PLxBool PLx##N##Put(PLx##N* m, const char* k, T::In v) {                                    \
        return plxLocked<PLxBool>(0, [&] { return N##Impl::put(m, k, v); });                  \
    }                                                                                           \
    T::Out PLx##N##Get(PLx##N* m, const char* k) {                                              \
        return plxLocked<T::Out>(nullptr, [&] { return N##Impl::get(m, k); });                \
    }                                                                                           \
    void PLx##N##Rem(PLx##N* m, const char* k) {                                                \
        plxLockedVoid([&] { N##Impl::rem(m, k); });                                           \
    }                                                                                           \
    PLxBool PLx##N##HasKey(PLx##N* m, const char* k) {                                          \
        return plxLocked<PLxBool>(0, [&] { return N##Impl::getNode(m, k) != nullptr; });      \
    }                                                                                           \
    PLx##N##Node* PLx##N##Iterator(PLx##N* m) {                                                 \
        return plxLocked<PLx##N##Node*>(nullptr, [&] { return N##Impl::iterator(m); });       \
    }                                                                                           \
    PLxBool PLx##N##IterHasNext(PLx##N##Node* n) { return n != nullptr; }                       \
    char* PLx##N##IterGetKey(PLx##N##Node* n) {                                                 \
        return plxLocked<char*>(nullptr, [&] { return N##Impl::key(n); });                    \
    }                                                                                           \
    T::Out PLx##N##IterGetVal(PLx##N##Node* n) {                                                \
        return plxLocked<T::Out>(nullptr, [&] { return N##Impl::val(n); });                   \
    }                                                                                           \
    PLx##N##Node* PLx##N##IterNext(PLx##N##Node* n) {                                           \
        return plxLocked<PLx##N##Node*>(nullptr, [&] { return N##Impl::next(n); });           \
    }                                                                                           \
    }

// The C functions of one counted list, internal and public forms.
#define PLX_DEFINE_LIST(N, T)                                                                   \
    struct PLx##N##Node {                                                                       \
        PLx##N##Node* next;                                                                     \
        PLx##N##Node* prev;                                                                     \
        T::Stored item;                                                                         \
        PLx##N* list;                                                                           \
    };                                                                                          \
    struct PLx##N {                                                                             \
        PLx##N##Node* first;                                                                    \
        PLx##N##Node* last;                                                                     \
        int32_t count;                                                                          \
    };                                                                                          \
    typedef plx::List<PLx##N, PLx##N##Node, T> N##Impl;                                         \
    extern "C" {                                                                                \
    PLx##N* plxIntlAlloc##N(void) { return plx::allocZeroed<PLx##N>(); }                        \
    PLx##N* plxIntlCopy##N(PLx##N* l) { return N##Impl::copy(l); }                              \
    void plxIntlFree##N(PLx##N* l) { N##Impl::free(l); }                                        \
    PLxBool plxIntl##N##Append(PLx##N* l, T::In item) { return N##Impl::append(l, item); }      \
    PLx##N##Node* plxIntl##N##Iterator(PLx##N* l) { return N##Impl::iterator(l); }              \
    PLxBool plxIntl##N##IterHasNext(PLx##N##Node* n) { return n != nullptr; }                   \
    T::Out plxIntl##N##IterGet(PLx##N##Node* n) { return N##Impl::get(n); }                     \
    PLx##N##Node* plxIntl##N##IterRem(PLx##N##Node* n) { return N##Impl::iterRem(n); }          \
    PLx##N##Node* plxIntl##N##IterNext(PLx##N##Node* n) { return N##Impl::next(n); }            \
    PLx##N* PLxAlloc##N(void) { return plxIntlAlloc##N(); }                                     \
    PLx##N* PLxCopy##N(PLx##N* l) {                                                             \
        return plxLocked<PLx##N*>(nullptr, [&] { return N##Impl::copy(l); });                 \
    }                                                                                           \
    void PLxFree##N(PLx##N* l) {                                                                \
        plxLockedVoid([&] { N##Impl::free(l); });                                             \
    }                                                                                           \
    PLxBool PLx##N##Append(PLx##N* l, T::In item) {                                             \
        return plxLocked<PLxBool>(0, [&] { return N##Impl::append(l, item); });               \
    }                                                                                           \
    void PLxSort##N(PLx##N* l, PLx##N##CmpFn cmp) {                                             \
        plxLockedVoid([&] { N##Impl::sort(l, cmp); });                                        \
    }                                                                                           \
    PLx##N##Node* PLx##N##Iterator(PLx##N* l) {                                                 \
        return plxLocked<PLx##N##Node*>(nullptr, [&] { return N##Impl::iterator(l); });       \
    }                                                                                           \
    PLxBool PLx##N##IterHasNext(PLx##N##Node* n) { return n != nullptr; }                       \
    T::Out PLx##N##IterGet(PLx##N##Node* n) {                                                   \
        return plxLocked<T::Out>(nullptr, [&] { return N##Impl::get(n); });                   \
    }                                                                                           \
    PLx##N##Node* PLx##N##IterRem(PLx##N##Node* n) {                                            \
        return plxLocked<PLx##N##Node*>(nullptr, [&] { return N##Impl::iterRem(n); });        \
    }                                                                                           \
    PLx##N##Node* PLx##N##IterNext(PLx##N##Node* n) {                                           \
        return plxLocked<PLx##N##Node*>(nullptr, [&] { return N##Impl::next(n); });           \
    }                                                                                           \
    PLx##N##Node* PLx##N##GetLink(PLx##N* l, T::In item) { return N##Impl::find(l, item); }     \
    T::In PLx##N##GetIndex(PLx##N* l, int32_t i) { return N##Impl::index(l, i); }               \
    void PLx##N##RemLink(PLx##N##Node* n) { N##Impl::remLink(n); }                              \
    }

#endif
