// Request sequences on one server channel over a small database: the first byte picks the
// peer's MTU and the trace level; then chunks [control][length][request]. A control byte
// with bit 0 set replaces the request's last byte with the continuation state of our
// previous response, so that continuations carry over from one request to the next.
#include "fuzz_sdp_env.h"

namespace {

void build_db() {
  const UINT16 serial = UUID_SERVCLASS_SERIAL_PORT;
  for (int i = 0; i < 3; ++i) {
    const UINT32 h = SDP_CreateRecord();
    SDP_AddServiceClassIdList(h, 1, &serial);
    tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {static_cast<UINT16>(i + 1)}}};
    SDP_AddProtocolList(h, 2, proto);
    const char name[] = "Serial port with a long enough name";
    SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, sizeof(name), reinterpret_cast<const UINT8 *>(name));
  }
  const UINT32 big = SDP_CreateRecord();
  SDP_AddServiceClassIdList(big, 1, &serial);
  static const UINT8 text[300] = {'x'};
  SDP_AddAttribute(big, 0x0300, TEXT_STR_DESC_TYPE, sizeof(text), text);
  tSDP_DI_RECORD di{};
  di.vendor = 0x000F;
  di.vendor_id_source = 1;
  di.primary_record = TRUE;
  std::strcpy(di.service_description, "device");
  UINT32 h = 0;
  SDP_SetLocalDiRecord(&di, &h);
}

// The continuation state of a response we wrote (empty when none or unreadable).
std::vector<UINT8> cont_of(const std::vector<UINT8> &rsp) {
  if (rsp.size() < 8) return {};
  size_t at;
  if (rsp[0] == SDP_PDU_SERVICE_SEARCH_RSP)
    at = 9 + 4 * static_cast<size_t>(rsp[7] << 8 | rsp[8]);
  else
    at = 7 + static_cast<size_t>(rsp[5] << 8 | rsp[6]);
  if (at >= rsp.size()) return {};
  return std::vector<UINT8>(rsp.begin() + static_cast<long>(at), rsp.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sdpfuzz::setup_once();
  if (size < 1 || size > 4000) return 0;
  auto before = sdpfuzz::pools();
  sdpfuzz::reset(data[0] & 0x80 ? BT_TRACE_LEVEL_DEBUG : 0);
  build_db();
  auto &app = sdpfuzz::st().app;
  BD_ADDR peer;
  std::memcpy(peer, sdpfuzz::kPeer, BD_ADDR_LEN);
  app.pL2CA_ConnectInd_Cb(peer, sdpfuzz::kCid, SDP_PSM, 1);
  tL2CAP_CFG_INFO c = sdpfuzz::cfg_of(static_cast<UINT16>(16 + (data[0] & 0x7F) * 4));
  app.pL2CA_ConfigInd_Cb(sdpfuzz::kCid, &c);
  c = sdpfuzz::cfg_of(0);
  app.pL2CA_ConfigCfm_Cb(sdpfuzz::kCid, &c);
  const UINT8 *p = data + 1;
  size_t n = size - 1;
  while (n >= 2) {
    const UINT8 ctl = p[0];
    const size_t len = p[1] < n - 2 ? p[1] : n - 2;
    std::vector<UINT8> req(p + 2, p + 2 + len);
    p += 2 + len;
    n -= 2 + len;
    if ((ctl & 1) && !req.empty() && req.size() >= 5) {
      std::vector<UINT8> cont = cont_of(sdpfuzz::st().last_sdu);
      if (!cont.empty()) {
        req.pop_back();
        req.insert(req.end(), cont.begin(), cont.end());
        const size_t plen = req.size() - 5;
        req[3] = static_cast<UINT8>(plen >> 8);
        req[4] = static_cast<UINT8>(plen);
      }
    }
    sdpfuzz::data(req.data(), req.size());
  }
  sdpfuzz::finish(before);
  return 0;
}
