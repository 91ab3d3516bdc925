/*
 * Stands in for the imaging core by turning calls through its ops table into text lines.
 * Constructing a BiFake sets g and installs kOps; the table's functions format their arguments
 * with f() and append through rec() to that object's calls. The recorded operations answer success
 * at once, and no event is sent back from here. A test reads the lines with take() and can build a
 * put-response record with put_rsp().
 */
#include "bi_fake.h"

#include <cstdio>

namespace pr_rig {
namespace {
// The ops table holds plain function pointers with no context argument, so they find the live
// BiFake here. A second one would take over the recording, so keep one at a time.
BiFake *g = nullptr;

std::string f(const char *fmt, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
  char s[320];
  snprintf(s, sizeof s, fmt, a, b, c);
  return s;
}
void rec(const std::string &s) {
  if (g != nullptr) g->calls.push_back(s);
}

// op decides which request type p points to, so each cast must stay under its own op; for other
// ops p is not read.
tBIP_STATUS put(UINT8, tBIP_OPER op, const void *p) {
  std::string extra;
  if (op == BIP_OP_PUT_IMAGE) {
    auto *r = static_cast<const tBIP_PUT_IMG_REQ *>(p);
    extra = std::string(" ") + r->file + " " + r->desc.encoding + f(" %ux%u", r->desc.width, r->desc.height);
  } else if (op == BIP_OP_PUT_LINKED_THM) {
    auto *r = static_cast<const tBIP_PUT_THM_REQ *>(p);
    extra = std::string(" ") + r->file + " " + r->handle;
  } else if (op == BIP_OP_START_PRINT) {
    extra = std::string(" ") + static_cast<const tBIP_PRINT_REQ *>(p)->file;
  }
  rec(f("put op=0x%x", op) + extra);
  return BIP_SUCCESS;
}
tBIP_STATUS get_response(UINT8, tBIP_OPER op, const void *p) {
  std::string extra;
  if (op == BIP_OP_GET_PARTIAL) {
    auto *r = static_cast<const tBIP_FILE_RSP *>(p);
    extra = f(" rsp=0x%x ", r->rsp_code) + r->file;
  }
  rec(f("get_response op=%u", op) + extra);
  return BIP_SUCCESS;
}

const tBTA_BI_BIP_OPS kOps = {
    [](const tBIP_IP_START *s) -> tBIP_STATUS {
      rec(f("start_initiator service=%u scn=%u sec=0x%x", s->service, s->scn, s->sec_mask));
      return BIP_SUCCESS;
    },
    []() -> tBIP_STATUS {
      rec("stop_initiator");
      return BIP_SUCCESS;
    },
    [](UINT8, tBIP_OPER op, const void *) -> tBIP_STATUS {
      rec(f("get op=%u", op));
      return BIP_SUCCESS;
    },
    put,
    [](UINT8) -> tBIP_STATUS {
      rec("abort");
      return BIP_SUCCESS;
    },
    [](UINT8, const tBIP_AUTH *a) -> tBIP_STATUS {
      // The password is taken by its length, so it needs no terminating zero.
      rec("auth " + std::string(reinterpret_cast<const char *>(a->p_password), a->password_len) +
          f(" uid=%u", a->userid_len));
      return BIP_SUCCESS;
    },
    [](const tBIP_IS_START *s) -> tBIP_STATUS {
      rec(f("start_ref service=%u", s->service));
      return BIP_SUCCESS;
    },
    []() -> tBIP_STATUS {
      rec("stop_ref");
      return BIP_SUCCESS;
    },
    [](const tBIP_RP_START *) -> tBIP_STATUS { return BIP_SUCCESS; },
    []() -> tBIP_STATUS { return BIP_SUCCESS; },
    get_response,
    [](UINT8, tBIP_OPER, const void *) -> tBIP_STATUS { return BIP_SUCCESS; },
    [](UINT8) -> tBIP_STATUS { return BIP_SUCCESS; },
    [](UINT8) -> tBIP_SERVICE { return BIP_SVC_REF_OBJECTS; },
};
}  // namespace

BiFake::BiFake() {
  g = this;
  bta_bi_set_bip_ops(&kOps);
}
BiFake::~BiFake() {
  // The table is withdrawn before g is cleared.
  bta_bi_set_bip_ops(nullptr);
  g = nullptr;
}
std::vector<std::string> BiFake::take() {
  std::vector<std::string> v;
  // Swapping leaves calls empty, so the next take() gives only later lines.
  v.swap(calls);
  return v;
}

tBIP_PUT_RSP_EVT BiFake::put_rsp(UINT8 code, const char *handle) {
  tBIP_PUT_RSP_EVT r{};
  snprintf(r.handle, sizeof r.handle, "%s", handle);
  r.p_handle = r.handle;
  r.rsp_code = code;
  return r;
}

}  // namespace pr_rig
