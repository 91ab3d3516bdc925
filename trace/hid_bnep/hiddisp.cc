/*
 * Turns one HID transaction into at most one trace line. RPC_DispHidFrame splits the first byte
 * into a transaction type (high four bits) and a parameter (low four bits), builds a detail text
 * that depends on the type, and prints channel, direction, name and detail together at the end.
 * The name tables are indexed directly by those values through hid_name, which keeps larger values
 * inside the table. Nothing is kept from one call to the next.
 */
#include "hiddisp.h"

#include <cstddef>
#include <cstdio>

#include "trace_disp.h"

namespace {

// Rows 0 to 12 follow the header's high four bits, so types 12 to 15 all show the last row.
constexpr const char *hid_str_transaction[] = {
    "Handshake  ", "Control    ", "????       ", "????       ", "GetReport  ",
    "SetReport  ", "GetProtocol", "SetProtocol", "GetIdle    ", "SetIdle    ",
    "Data       ", "DataC      ", "Unknown    "};
constexpr const char *hid_str_handshake_result[] = {
    "Success", "Not Ready", "Error Invalid ReportID", "Error Unsupported Request",
    "Error Invalid Parameter", "????", "????", "????", "????", "????", "????", "????", "????",
    "????", "Error Unknown", "Error Fatal", "??Unknown??"};
// Parameters 0 to 5 have names; 6 to 15 show the last row.
constexpr const char *hid_str_control_param[] = {
    "Noop", "Hard Reset", "Soft Reset", "Suspend", "Exit Suspend", "Virtual Cable Unplug",
    "??Unknown??"};
constexpr const char *hid_str_proto_type[] = {"Boot Mode", "Report", "??Unknown??"};
constexpr const char *hid_str_report_type[] = {"Other    ", "Input    ", "Output   ", "Feature  ",
                                               "??Unknown"};

// A value below the table's size selects its row; any larger value the last row.
template <size_t N>
const char *hid_name(const char *const (&table)[N], unsigned v) {
  return table[v < N ? v : N - 1];
}

enum : uint8_t {
  HID_TRANS_HANDSHAKE = 0,
  HID_TRANS_CONTROL = 1,
  HID_TRANS_GET_REPORT = 4,
  HID_TRANS_SET_REPORT = 5,
  HID_TRANS_SET_PROTOCOL = 7,
  HID_TRANS_GET_IDLE = 8,
  HID_TRANS_SET_IDLE = 9,
  HID_TRANS_DATA = 10,
  HID_TRANS_DATAC = 11,
};

}  // namespace

void RPC_DispHidFrame(const BT_HDR *p_msg, uint8_t is_rcvd, uint8_t is_ctrl) {
  if (p_msg == nullptr) return;
  const char *dir = is_rcvd ? "RECV" : "SENT";
  const char *chan = is_ctrl ? "Control" : "Data   ";
  const uint8_t *p = p_msg->data + p_msg->offset;
  size_t len = p_msg->len;
  if (len == 0) {
    disp_line("%s Zero length %s HID packet", dir, chan);
    return;
  }
  unsigned type = p[0] >> 4;
  unsigned param = p[0] & 0x0F;
  size_t data_len = len - 1;
  char detail[256];
  // Types without a case of their own, such as GetProtocol, print this empty text.
  detail[0] = '\0';
  switch (type) {
    case HID_TRANS_HANDSHAKE:
      std::snprintf(detail, sizeof(detail), "Result:%s", hid_name(hid_str_handshake_result, param));
      break;
    case HID_TRANS_CONTROL:
      std::snprintf(detail, sizeof(detail), "code:%s", hid_name(hid_str_control_param, param));
      break;
    case HID_TRANS_GET_REPORT: {
      // Bit 3 is the buffer size flag, so only the low two bits pick the report type: header 0x49
      // gives parameter 9, a following size and "Input".
      int n = std::snprintf(detail, sizeof(detail), "%s type:%s ",
                            (param & 0x08) ? "buf size follows report ID" : "host allocated buffer",
                            hid_name(hid_str_report_type, param & 3));
      if (data_len > 0 && n > 0)
        n += std::snprintf(detail + n, sizeof(detail) - static_cast<size_t>(n), "Report ID:%d ",
                           p[1]);
      // Three data bytes are the report ID and a little-endian size: 0x00 0x01 shows 256.
      if (data_len == 3 && n > 0)
        std::snprintf(detail + n, sizeof(detail) - static_cast<size_t>(n), "BuffSize:%d",
                      p[2] | (p[3] << 8));
      break;
    }
    case HID_TRANS_SET_REPORT:
    case HID_TRANS_DATAC:
      // Reports carry keystrokes: their type and size only, never their bytes.
      std::snprintf(detail, sizeof(detail), "type:%s len:%d", hid_name(hid_str_report_type, param),
                    static_cast<int>(data_len));
      break;
    case HID_TRANS_SET_PROTOCOL:
      std::snprintf(detail, sizeof(detail), "type:%s", hid_name(hid_str_proto_type, param));
      break;
    case HID_TRANS_GET_IDLE:
    case HID_TRANS_SET_IDLE:
      if (data_len > 0) std::snprintf(detail, sizeof(detail), "Rate:%d", p[1]);
      break;
    case HID_TRANS_DATA:
      // Leaves before the final disp_line, so DATA transactions print nothing.
      return;
    default:
      break;
  }
  disp_line("HID %s %s - %s %s", chan, dir, hid_name(hid_str_transaction, type), detail);
}
