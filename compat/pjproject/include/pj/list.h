/* Intrusive doubly linked lists: any record whose first two members are prev and next pointers is a
   node, and a list head is such a node too. An erased node is left linked to itself. */
#ifndef PJ_LIST_H
#define PJ_LIST_H

#include <pj/types.h>

PJ_BEGIN_DECL

#define PJ_DECL_LIST_MEMBER(type)                                                                  \
    type* prev;                                                                                    \
    type* next

struct pj_list {
    PJ_DECL_LIST_MEMBER(void);
};

PJ_INLINE(void) pj_list_init(pj_list_type* node) {
    ((pj_list*)node)->next = ((pj_list*)node)->prev = node;
}

PJ_INLINE(int) pj_list_empty(const pj_list_type* head) {
    return ((const pj_list*)head)->next == head;
}

PJ_INLINE(void) pj_list_insert_after(pj_list_type* pos, pj_list_type* node) {
    pj_list* const p = (pj_list*)pos;
    pj_list* const n = (pj_list*)node;
    n->prev = pos;
    n->next = p->next;
    ((pj_list*)p->next)->prev = node;
    p->next = node;
}

PJ_INLINE(void) pj_list_insert_before(pj_list_type* pos, pj_list_type* node) {
    pj_list_insert_after(((pj_list*)pos)->prev, node);
}

PJ_INLINE(void) pj_list_push_back(pj_list_type* list, pj_list_type* node) {
    pj_list_insert_before(list, node);
}

PJ_INLINE(void) pj_list_push_front(pj_list_type* list, pj_list_type* node) {
    pj_list_insert_after(list, node);
}

/* Unlinks the node and leaves it pointing at itself (not at NULL). */
PJ_INLINE(void) pj_list_erase(pj_list_type* node) {
    pj_list* const n = (pj_list*)node;
    ((pj_list*)n->prev)->next = n->next;
    ((pj_list*)n->next)->prev = n->prev;
    pj_list_init(node);
}

PJ_INLINE(pj_list_type*) pj_list_find_node(pj_list_type* list, pj_list_type* node) {
    pj_list* p = (pj_list*)((pj_list*)list)->next;
    while (p != list && p != node)
        p = (pj_list*)p->next;
    return p == node ? p : NULL;
}

PJ_INLINE(pj_size_t) pj_list_size(const pj_list_type* list) {
    const pj_list* p = (const pj_list*)((const pj_list*)list)->next;
    pj_size_t count = 0;
    while (p != list) {
        ++count;
        p = (const pj_list*)p->next;
    }
    return count;
}

PJ_END_DECL

#endif
