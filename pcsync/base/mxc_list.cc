/*
 * Keeps element pointers in a singly linked list with a count, a tail pointer for appending and
 * one built-in cursor for walking. The calls that drop an element go through unlink_node, or
 * through mxcListClear for the whole list, and then let the free rule decide the element's fate.
 * The nodes are allocated and freed here. There is no locking, so a list shared between threads
 * needs a lock held by its users.
 */
#include "mxc_list.h"

#include <cstdlib>

void mxcListKeepElement(void *) {}

namespace {

void apply_rule(void *element, ListFreeFunc rule) {
  if (rule == MXC_LIST_FREE) std::free(element);
  else rule(element);
}

// Unlinks node (whose predecessor is prev, or nullptr for the first) keeping the cursor
// on a live node.
void unlink_node(ListInfo *list, ListNode *prev, ListNode *node) {
  // The cursor moves on before the caller frees the node, so a walk with mxcListNext can go on
  // after the node it was due to return is dropped.
  if (list->cursor == node) list->cursor = node->next;
  if (prev) prev->next = node->next;
  else list->first = node->next;
  // For the last remaining node prev is nullptr, so first and last both end up nullptr.
  if (list->last == node) list->last = prev;
  list->count--;
}

}  // namespace

MXC_ERROR mxcListCreate(ListInfo **out, void *first_element) {
  if (out == nullptr) return MXC_ERR_NO_LIST;
  *out = static_cast<ListInfo *>(std::calloc(1, sizeof(ListInfo)));
  if (*out == nullptr) return MXC_ERR_LIST_NO_MEMORY;
  if (first_element != nullptr) {
    MXC_ERROR rc = mxcListAppend(*out, first_element);
    if (rc != MXC_OK) {
      // Only the head is released here; first_element still belongs to the caller after a failure.
      std::free(*out);
      *out = nullptr;
      return rc;
    }
  }
  return MXC_OK;
}

MXC_ERROR mxcListAppend(ListInfo *list, void *element) {
  // A null element is refused because mxcListNext and mxcListTakeFirst hand out nullptr to say
  // that nothing is left.
  if (list == nullptr || element == nullptr) return MXC_ERR_NO_LIST;
  auto *node = static_cast<ListNode *>(std::calloc(1, sizeof(ListNode)));
  if (node == nullptr) return MXC_ERR_LIST_NO_MEMORY;
  node->element = element;
  // The cursor is left alone: one that has run off the end stays nullptr, and mxcListNext reaches
  // the new node only after mxcListRewind.
  if (list->last) list->last->next = node;
  else list->first = node;
  list->last = node;
  list->count++;
  return MXC_OK;
}

MXC_ERROR mxcListRewind(ListInfo *list) {
  if (list == nullptr) return MXC_ERR_NO_LIST;
  list->cursor = list->first;
  return MXC_OK;
}

MXC_ERROR mxcListNext(ListInfo *list, void **out) {
  if (list == nullptr || out == nullptr) return MXC_ERR_NO_LIST;
  if (list->cursor == nullptr) {
    *out = nullptr;
    return MXC_OK;
  }
  *out = list->cursor->element;
  list->cursor = list->cursor->next;
  return MXC_OK;
}

MXC_ERROR mxcListGetFirst(ListInfo *list, void **out) {
  if (list == nullptr || out == nullptr) return MXC_ERR_NO_LIST;
  *out = list->first ? list->first->element : nullptr;
  return MXC_OK;
}

uint32_t mxcListGetCount(const ListInfo *list) { return list ? list->count : 0; }

MXC_ERROR mxcListTakeFirst(ListInfo *list, void **out) {
  if (list == nullptr || out == nullptr) return MXC_ERR_NO_LIST;
  ListNode *node = list->first;
  *out = nullptr;
  if (node == nullptr) return MXC_OK;
  unlink_node(list, nullptr, node);
  *out = node->element;
  std::free(node);
  return MXC_OK;
}

MXC_ERROR mxcListDelete(ListInfo *list, void *element, ListFreeFunc rule) {
  if (list == nullptr) return MXC_ERR_NO_LIST;
  ListNode *prev = nullptr;
  for (ListNode *node = list->first; node; prev = node, node = node->next) {
    // Compares addresses, not contents, and drops the first match only. The return below also
    // keeps the loop step from reading the freed node.
    if (node->element != element) continue;
    unlink_node(list, prev, node);
    apply_rule(node->element, rule);
    std::free(node);
    return MXC_OK;
  }
  return MXC_ERR_LIST_NOT_FOUND;
}

MXC_ERROR mxcListDeleteFirst(ListInfo *list, ListFreeFunc rule) {
  if (list == nullptr) return MXC_ERR_NO_LIST;
  ListNode *node = list->first;
  if (node == nullptr) return MXC_OK;
  unlink_node(list, nullptr, node);
  apply_rule(node->element, rule);
  std::free(node);
  return MXC_OK;
}

MXC_ERROR mxcListClear(ListInfo *list, ListFreeFunc rule) {
  if (list == nullptr) return MXC_ERR_NO_LIST;
  ListNode *node = list->first;
  while (node) {
    // The link is read before the node that holds it is freed.
    ListNode *next = node->next;
    apply_rule(node->element, rule);
    std::free(node);
    node = next;
  }
  list->count = 0;
  list->first = list->cursor = list->last = nullptr;
  return MXC_OK;
}

// For heads made by mxcListCreate, since the head itself goes to free(); a static head is emptied
// with mxcListClear instead.
MXC_ERROR mxcListFree(ListInfo *list, ListFreeFunc rule) {
  if (list == nullptr) return MXC_ERR_NO_LIST;
  mxcListClear(list, rule);
  std::free(list);
  return MXC_OK;
}
