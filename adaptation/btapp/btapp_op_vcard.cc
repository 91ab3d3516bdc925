// The object push glue's vCard entries: the owner card and cards by reference are built by
// the vCard store, and received cards are stored there.
#include <cstdio>

#include "btapp_op.h"
#include "btapp_vcard.h"

UINT8 btapp_op_vcard_build_default(const char *p_ref, const char *p_path) {
  return btapp_vcard_build_vcard(p_ref, p_path) == 1 ? 1 : 0;
}

void btapp_op_vcard_store_default(const char *p_path, UINT8 dup_mode, tBTAPP_OP_STORE_RESULT *p_out) {
  *p_out = tBTAPP_OP_STORE_RESULT{};
  const tBTAPP_VCARD_RESULT *r = btapp_vcard_store_vcard(p_path, dup_mode);
  if (r == nullptr) return;
  p_out->status = r->status;
  std::snprintf(p_out->name, sizeof p_out->name, "%s", r->name);
  p_out->row_id = r->person_id;
}
