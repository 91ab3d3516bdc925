// The controller's UART speed command: tells the controller its new speed and, once it
// confirms, moves the host UART to the same speed.
#include "hciutil.h"

#include "bt_trace.h"
#include "btm_api.h"
#include "hcidefs.h"
#include "btu_int.h"
#include "userial.h"

namespace {


// The speed change in flight (one at a time: the bring-up waits for each).
struct tHCIUTIL_BAUD {
  UINT8 baud;
  tHCIUTIL_CBACK *p_cback;
};
tHCIUTIL_BAUD hciutil_baud;
tHCIUTIL_IOCTL *hciutil_ioctl = USERIAL_Ioctl;

void hciutil_vs_baudrate_cback(tBTM_VSC_CMPL *p) {
  tHCIUTIL_CBACK *cb = hciutil_baud.p_cback;
  if (p == nullptr || p->param_len < 1 || p->p_param_buf == nullptr || p->p_param_buf[0] != 0) {
    if (cb != nullptr) cb(1);
    return;
  }
  if (bt_trace_enabled(btu_cb.trace_level, TRACE_TYPE_DEBUG))
    LogMsg(TRACE_LAYER_HCI | TRACE_ORG_STACK | TRACE_TYPE_DEBUG, "hciutil_vs_baudrate_cback baudrate %d",
           hciutil_baud.baud);
  UINT16 idx = hciutil_baud.baud;
  hciutil_ioctl(0, USERIAL_OP_BAUD_WR, &idx);
  if (cb != nullptr) cb(0);
}

}  // namespace

void HCIUTIL_SetUartIoctl(tHCIUTIL_IOCTL *p_ioctl) { hciutil_ioctl = p_ioctl != nullptr ? p_ioctl : USERIAL_Ioctl; }

BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 /*clock*/, tHCIUTIL_CBACK *p_cback) {
  hciutil_baud.baud = baud;
  UINT32 speed = USERIAL_GetLineSpeed(baud);
  if (speed == 0) return FALSE;
  hciutil_baud.p_cback = p_cback;
  UINT8 param[6];
  UINT8 *pp = param;
  UINT16_TO_STREAM(pp, 0);
  UINT32_TO_STREAM(pp, speed);
  tBTM_STATUS st = BTM_VendorSpecificCommand(HCI_VSC_UPDATE_BAUDRATE, sizeof(param), param, hciutil_vs_baudrate_cback);
  return st == BTM_SUCCESS || st == BTM_CMD_STARTED;
}
