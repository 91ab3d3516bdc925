// The stack shell's SIM access server commands:
//   sap start CH [MTU] [SEC] | sap stop | sap record CH [NAME] | sap discind TYPE |
//   sap auto on|off | sap connrsp STATUS [MAX] [CARD] | sap discrsp |
//   sap apdursp RESULT [HEX] | sap atrrsp RESULT [HEX] | sap poweroffrsp RESULT |
//   sap poweronrsp RESULT | sap resetrsp RESULT | sap readerrsp RESULT STATUS |
//   sap statusind STATUS | sap apdureq HEX
// (SEC, STATUS of readerrsp in hex). Each answers one line ("sap start result=0 handle=1");
// the callback prints "sap open addr=..", "sap close", "sap req NAME" with "max=N" for
// CONNECT_REQ and "len=N crc=C" for an APDU (CRC-32: an APDU may carry a PIN, never shown).
// In auto mode every request is answered at once as a SIM would ("sap answer NAME").
#include "sap_shell.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kit_hex.h"
#include "sap_int.h"
#include "sdp_api.h"
#include "shell_args.h"

namespace {

using shell::hexnum;
using shell::on_btu;

// Set again by each command, so events print to the sink of the latest one. The callback uses it
// unchecked, which holds because the server is started only after it is set.
SapShellOut *g_out = nullptr;
bool g_auto = false;
// Shared by start and record: a NAME given to "sap record" stays for later commands, cut to 31
// characters.
char g_name[32] = "SIM Access";
constexpr UINT8 kAtr[] = {0x3B, 0x02, 0x14, 0x50};
constexpr UINT8 kCardReset = 1;
constexpr UINT8 kReaderStatus = 0xD3;

// Bitwise reflected CRC-32, without a table. 0 - (crc & 1) is all ones when the low bit is set and
// 0 otherwise, so the polynomial is applied without a branch. The text "123456789" gives CBF43926,
// and empty input gives 0.
UINT32 crc32(const UINT8 *p, size_t n) {
  UINT32 crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Returns null when no buffer is had. n must fit 16 bits, because the request is cut to that size
// while the copy is not; hex_buf checks this for typed data.
BT_HDR *buf_of(const UINT8 *p, size_t n) {
  BT_HDR *b = SAP_GetMsgBuf(static_cast<UINT16>(n));
  if (b != nullptr && n > 0) std::memcpy(b->data + b->offset, p, n);
  return b;
}

// What p_data points to depends on the event: address octets for open, a UINT16 for the connect
// request, a buffer for an APDU. Requests without data to print share the code after the switch.
void cback(UINT8 event, void *p_data, UINT8 msg_id, tSAP_CB *) {
  switch (event) {
    case SAP_RFC_OPEN_EVT:
      g_out("sap open addr=%s", shell::addr_str(static_cast<const UINT8 *>(p_data)).c_str());
      return;
    case SAP_RFC_CLOSE_EVT:
      g_out("sap close");
      return;
    case SAP_CONNECT_REQ_EVT: {
      const UINT16 max = *static_cast<UINT16 *>(p_data);
      g_out("sap req %s max=%u", sap_util_msgid_str(msg_id), max);
      if (g_auto) {
        g_out("sap answer CONNECT_RESP");
        // Accepts the size the client proposed: a request with max=300 is answered with 300.
        SAP_ConnectRsp(SAP_CONN_OK, max, kCardReset);
      }
      return;
    }
    case SAP_TRANSFER_APDU_REQ_EVT: {
      auto *b = static_cast<BT_HDR *>(p_data);
      g_out("sap req %s len=%u crc=%08X", sap_util_msgid_str(msg_id), b->len, crc32(b->data + b->offset, b->len));
      // The buffer is this callback's to free in either mode, so length and CRC are printed first
      // and no later answer can look at the APDU.
      GKI_freebuf(b);
      if (g_auto) {
        g_out("sap answer TRANSFER_APDU_RESP");
        const UINT8 ok[] = {0x90, 0x00};
        SAP_TransferApduRsp(SAP_RESULT_OK, buf_of(ok, sizeof(ok)));
      }
      return;
    }
    default:
      break;
  }
  g_out("sap req %s", sap_util_msgid_str(msg_id));
  if (!g_auto) return;
  // Printed before the response is sent, so that whatever the response sets off appears after it.
  g_out("sap answer %s", sap_util_msgid_str(sap_util_req2rsp(msg_id)));
  switch (event) {
    case SAP_DISCONNECT_REQ_EVT:
      SAP_DisconnectRsp();
      break;
    case SAP_TRANSFER_ATR_REQ_EVT:
      SAP_TransferAtrRsp(SAP_RESULT_OK, buf_of(kAtr, sizeof(kAtr)));
      break;
    case SAP_POWER_SIM_ON_REQ_EVT:
      SAP_PowerSimOnRsp(SAP_RESULT_OK);
      break;
    case SAP_POWER_SIM_OFF_REQ_EVT:
      SAP_PowerSimOffRsp(SAP_RESULT_OK);
      break;
    case SAP_RESET_SIM_REQ_EVT:
      SAP_ResetSimRsp(SAP_RESULT_OK);
      break;
    case SAP_CARD_READER_STATUS_REQ_EVT:
      SAP_CardReaderStatusRsp(SAP_RESULT_OK, kReaderStatus);
      break;
    default:
      break;
  }
}

// Reads decimal and keeps the low 8 bits, so 258 becomes 2. With nothing left on the line the
// default stands, and later reads on the stream keep their defaults as well.
UINT8 num(std::istringstream &in, unsigned dflt = 0) {
  unsigned v = dflt;
  in >> v;
  return static_cast<UINT8>(v);
}

// Joins the remaining words, so "90 00" and "9000" are the same. False means the error line is
// already printed and the caller just returns. No octets is a success with *pp null.
bool hex_buf(std::istringstream &in, BT_HDR **pp, SapShellOut *out) {
  std::string rest, w;
  while (in >> w) rest += w;
  const auto bytes = kit::parse_hex(rest);
  // The upper bound keeps the 16-bit cast in buf_of exact.
  if (!bytes || bytes->size() > 0xFFFF) {
    out("error sap bad data");
    return false;
  }
  *pp = nullptr;
  if (bytes->empty()) return true;
  on_btu([&] { *pp = buf_of(bytes->data(), bytes->size()); });
  return true;
}

}  // namespace

bool sap_shell_command(const std::string &cmd, std::istringstream &in, SapShellOut *out) {
  if (cmd != "sap") return false;
  g_out = out;
  std::string sub;
  in >> sub;
  if (sub == "start") {
    // An MTU left out stays 300.
    unsigned ch = 0, mtu = 300;
    std::string sec = "0";
    in >> ch >> mtu >> sec;
    UINT8 r = 0;
    on_btu([&] {
      tSAP_REG reg{cback, static_cast<UINT16>(mtu), static_cast<UINT8>(ch), static_cast<UINT8>(hexnum(sec)), g_name};
      r = SAP_StartServer(&reg);
    });
    out("sap start result=%u handle=%u", r, sap_cb.port_handle);
  } else if (sub == "stop") {
    on_btu([] { SAP_StopServer(); });
    out("sap stop");
  } else if (sub == "record") {
    unsigned ch = 0;
    std::string name;
    in >> ch >> name;
    if (!name.empty()) std::snprintf(g_name, sizeof(g_name), "%s", name.c_str());
    UINT32 handle = 0;
    // Stands when no SDP record could be created, as SAP_AddRecord is then skipped.
    UINT8 r = SAP_ERR_SDP;
    on_btu([&] {
      handle = SDP_CreateRecord();
      if (handle != 0) r = SAP_AddRecord(g_name, static_cast<UINT8>(ch), handle);
    });
    out("sap record handle=0x%08X result=%u", handle, r);
  } else if (sub == "discind") {
    const UINT8 t = num(in);
    on_btu([&] { SAP_DisconnectInd(t); });
    out("sap discind type=%u", t);
  } else if (sub == "auto") {
    std::string v;
    in >> v;
    // Any word but "on", or none, turns auto mode off.
    g_auto = v == "on";
    out("sap auto %s", g_auto ? "on" : "off");
  } else if (sub == "connrsp") {
    const UINT8 st = num(in);
    // "sap connrsp 0" alone therefore answers with max 300 and the card reset status.
    unsigned max = 300, card = kCardReset;
    in >> max >> card;
    on_btu([&] { SAP_ConnectRsp(st, static_cast<UINT16>(max), static_cast<UINT8>(card)); });
    out("sap connrsp status=%u", st);
  } else if (sub == "discrsp") {
    on_btu([] { SAP_DisconnectRsp(); });
    out("sap discrsp");
  } else if (sub == "apdursp" || sub == "atrrsp") {
    const UINT8 r = num(in);
    BT_HDR *b = nullptr;
    if (!hex_buf(in, &b, out)) return true;
    // Taken before the response call, which is handed the buffer; b must not be read after that.
    const unsigned len = b != nullptr ? b->len : 0;
    on_btu([&] { sub == "apdursp" ? SAP_TransferApduRsp(r, b) : SAP_TransferAtrRsp(r, b); });
    out("sap %s result=%u len=%u", sub.c_str(), r, len);
  } else if (sub == "poweroffrsp" || sub == "poweronrsp" || sub == "resetrsp") {
    const UINT8 r = num(in);
    on_btu([&] {
      if (sub == "poweroffrsp") SAP_PowerSimOffRsp(r);
      else if (sub == "poweronrsp") SAP_PowerSimOnRsp(r);
      else SAP_ResetSimRsp(r);
    });
    out("sap %s result=%u", sub.c_str(), r);
  } else if (sub == "readerrsp") {
    const UINT8 r = num(in);
    std::string st = "0";
    in >> st;
    // Hex, while the result before it is decimal: "sap readerrsp 0 1F" gives result 0 and status
    // 0x1F.
    const UINT8 s = static_cast<UINT8>(hexnum(st));
    on_btu([&] { SAP_CardReaderStatusRsp(r, s); });
    out("sap readerrsp result=%u status=0x%02X", r, s);
  } else if (sub == "statusind") {
    // Decimal, unlike the status of readerrsp.
    const UINT8 s = num(in);
    on_btu([&] { SAP_StatusInd(s); });
    out("sap statusind status=%u", s);
  } else if (sub == "apdureq") {
    BT_HDR *b = nullptr;
    if (!hex_buf(in, &b, out)) return true;
    // Read before the buffer is handed over. Without HEX, b is null and the length is 0.
    const unsigned len = b != nullptr ? b->len : 0;
    on_btu([&] { SAP_TransferApduReq(b); });
    out("sap apdureq len=%u", len);
  } else {
    out("error sap unknown %s", sub.c_str());
  }
  // True says that the command was "sap", even when it ended in an error line.
  return true;
}
