#include "hcicmds_capture.h"

#include <cstdio>
#include <cstring>

#include "gki.h"

namespace hcicmds_test {
namespace {
std::vector<Sent> g_sent;
std::vector<Vsc> g_vsc;
void keep(const char *how, UINT8 ctrl, BT_HDR *p, UINT16 event) {
  Sent s;
  s.how = how;
  s.controller = ctrl;
  s.offset = p->offset;
  s.event = event;
  s.bytes.assign(p->data + p->offset, p->data + p->offset + p->len);
  s.head.assign(p->data, p->data + p->offset);
  g_sent.push_back(s);
  GKI_freebuf(p);
}
}  // namespace

std::vector<Sent> take() { return std::move(g_sent); }
std::vector<Vsc> take_vsc() { return std::move(g_vsc); }

std::string hex(const std::vector<UINT8> &v) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", v[i]);
    s += b;
  }
  return s;
}
std::vector<UINT8> unhex(const std::string &s) {
  std::vector<UINT8> v;
  unsigned x;
  const char *p = s.c_str();
  int n;
  while (std::sscanf(p, "%2x%n", &x, &n) == 1) {
    v.push_back(static_cast<UINT8>(x));
    p += n;
    while (*p == ' ') ++p;
  }
  return v;
}

void record_cmd(UINT8 ctrl, BT_HDR *p) { keep("cmd", ctrl, p, 0); }
void record_page(BT_HDR *p) { keep("page", 0, p, 0); }
void record_acl(BT_HDR *p, UINT16 event) { keep("acl", 0, p, event); }
void record_vsc(UINT16 op, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *cb) {
  g_vsc.push_back(Vsc{op, std::vector<UINT8>(p, p + len), cb});
}
}  // namespace hcicmds_test

void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR *p_buf) { hcicmds_test::record_cmd(controller_id, p_buf); }
void btm_acl_paging(BT_HDR *p, UINT8 *) { hcicmds_test::record_page(p); }
void zor_hcisu_send(BT_HDR *p_msg, UINT16 event) { hcicmds_test::record_acl(p_msg, event); }
tBTM_STATUS BTM_VendorSpecificCommand(UINT16 opcode, UINT8 len, UINT8 *p, tBTM_VSC_CMPL_CB *cb) {
  hcicmds_test::record_vsc(opcode, len, p, cb);
  return cb ? BTM_CMD_STARTED : BTM_SUCCESS;
}
