// interim: the BPP sender has no referenced-object answer yet; the answer is refused.
#include "bta_pr_int.h"

tBPP_STATUS bta_pr_ref_obj_rsp_interim(const char *) {
  APPL_TRACE_WARNING("BP: referenced-object answer not supported by the sender");
  return BPP_FAIL;
}
