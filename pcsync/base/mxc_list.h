// The generic singly linked list of element pointers. Elements belong to the caller
// unless the free rule of an operation that drops them says otherwise.
#pragma once
#include <cstdint>

#include "mxc_error.h"

struct ListNode {
  void *element;
  ListNode *next;
};

struct ListInfo {
  uint32_t count;
  ListNode *first;
  ListNode *cursor;  // node that mxcListNext returns next
  ListNode *last;    // for appending in constant time
};

// Free rule: MXC_LIST_KEEP leaves the element alone, MXC_LIST_FREE (nullptr) frees it
// with free(), any other function is called with the element.
using ListFreeFunc = void (*)(void *element);
void mxcListKeepElement(void *element);
inline constexpr ListFreeFunc MXC_LIST_KEEP = mxcListKeepElement;
inline constexpr ListFreeFunc MXC_LIST_FREE = nullptr;

MXC_ERROR mxcListCreate(ListInfo **out, void *first_element);
MXC_ERROR mxcListAppend(ListInfo *list, void *element);
MXC_ERROR mxcListRewind(ListInfo *list);
MXC_ERROR mxcListNext(ListInfo *list, void **out);
MXC_ERROR mxcListGetFirst(ListInfo *list, void **out);
uint32_t mxcListGetCount(const ListInfo *list);
MXC_ERROR mxcListTakeFirst(ListInfo *list, void **out);
MXC_ERROR mxcListDelete(ListInfo *list, void *element, ListFreeFunc rule);
MXC_ERROR mxcListDeleteFirst(ListInfo *list, ListFreeFunc rule);
MXC_ERROR mxcListClear(ListInfo *list, ListFreeFunc rule);
MXC_ERROR mxcListFree(ListInfo *list, ListFreeFunc rule);
