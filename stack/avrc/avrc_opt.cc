// The AV/C frames this layer sends on a user's request.
#include <cstring>

#include "avrc_int.h"

namespace {
// Gives an empty frame for the control channel, or null when the pool has no buffer. The builders
// write from offset on and set len themselves.
BT_HDR *frame_buf() {
  auto *p_buf = static_cast<BT_HDR *>(GKI_getpoolbuf(AVRC_CMD_POOL_ID));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = AVRC_MSG_OFFSET;
  p_buf->len = 0;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  return p_buf;
}

// UNIT INFO and SUBUNIT INFO commands: STATUS to the unit, 0xFF in the operands they ask for.
BT_HDR *info_cmd(UINT8 opcode, UINT8 byte3) {
  BT_HDR *p_buf = frame_buf();
  if (p_buf == nullptr) return nullptr;
  UINT8 *p = p_buf->data + p_buf->offset;
  p[0] = AVRC_CMD_STATUS;
  // Addresses the unit as a whole: type 0x1F in the upper five bits and ID 7 in the lower three
  // make 0xFF.
  p[1] = 0xFF;
  p[2] = opcode;
  p[3] = byte3;
  std::memset(p + 4, 0xFF, 4);
  p_buf->len = AVRC_UNIT_RSP_LEN;
  return p_buf;
}
}  // namespace

// The subunit is always the panel, whatever the caller's header says. Data goes out only with
// operation AVRC_ID_VENDOR; for others the length byte is 0. Operation 0x44 released, with ctype
// 0, becomes 00 48 7C C4 00.
BT_HDR *avrc_pass_msg(const tAVRC_MSG_PASS *p_msg) {
  BT_HDR *p_buf = frame_buf();
  if (p_buf == nullptr) return nullptr;
  UINT8 *start = p_buf->data + p_buf->offset;
  UINT8 *p = start;
  *p++ = p_msg->hdr.ctype & 0x0F;
  *p++ = (AVRC_SUB_PANEL << 3) | 0;
  *p++ = AVRC_OP_PASS_THRU;
  *p++ = static_cast<UINT8>((p_msg->op_id & 0x7F) | (p_msg->state == AVRC_STATE_RELEASE ? 0x80 : 0));
  // The length byte is a u8: 255 data bytes at most, within the buffer's room.
  if ((p_msg->op_id & 0x7F) == AVRC_ID_VENDOR && p_msg->pass_len != 0 && p_msg->p_pass_data != nullptr) {
    *p++ = p_msg->pass_len;
    // Needs no length check: 5 bytes of header and at most 255 of data make 260, under the 265
    // that fit.
    std::memcpy(p, p_msg->p_pass_data, p_msg->pass_len);
    p += p_msg->pass_len;
  } else {
    *p++ = 0;
  }
  p_buf->len = static_cast<UINT16>(p - start);
  return p_buf;
}

// Both checks come before the buffer is taken, so a refusal has nothing to free.
BT_HDR *avrc_vendor_msg(const tAVRC_MSG_VENDOR *p_msg) {
  // The frame must fit the pool-1 buffer: 259 bytes of data at most.
  if (AVRC_VENDOR_HDR_SIZE + p_msg->vendor_len > AVRC_FRAME_ROOM) {
    AVRC_TRACE_ERROR("avrc_vendor_msg vendor data too long: %d", p_msg->vendor_len);
    return nullptr;
  }
  if (p_msg->vendor_len != 0 && p_msg->p_vendor_data == nullptr) return nullptr;
  BT_HDR *p_buf = frame_buf();
  if (p_buf == nullptr) return nullptr;
  UINT8 *p = p_buf->data + p_buf->offset;
  p[0] = p_msg->hdr.ctype & 0x0F;
  // The cast cuts the type to five bits; type 9 with ID 0 gives 0x48.
  p[1] = static_cast<UINT8>((p_msg->hdr.subunit_type << 3) | (p_msg->hdr.subunit_id & 7));
  p[2] = AVRC_OP_VENDOR;
  p[3] = static_cast<UINT8>(p_msg->company_id >> 16);
  p[4] = static_cast<UINT8>(p_msg->company_id >> 8);
  p[5] = static_cast<UINT8>(p_msg->company_id);
  if (p_msg->vendor_len != 0) std::memcpy(p + AVRC_VENDOR_HDR_SIZE, p_msg->p_vendor_data, p_msg->vendor_len);
  p_buf->len = static_cast<UINT16>(AVRC_VENDOR_HDR_SIZE + p_msg->vendor_len);
  return p_buf;
}

UINT16 AVRC_UnitCmd(UINT8 handle, UINT8 label) {
  return AVCT_MsgReq(handle, label, AVCT_CMD, info_cmd(AVRC_OP_UNIT_INFO, 0xFF));
}

UINT16 AVRC_SubCmd(UINT8 handle, UINT8 label, UINT8 page) {
  // The page goes into bits 4 to 6 and the low three bits are set: page 2 gives 0x27. A page above
  // 7 is cut to its low three bits.
  return AVCT_MsgReq(handle, label, AVCT_CMD, info_cmd(AVRC_OP_SUB_INFO, static_cast<UINT8>(((page & 7) << 4) | 7)));
}

UINT16 AVRC_PassCmd(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  // Writes into the caller's message, so its ctype is changed after the call.
  p_msg->hdr.ctype = AVRC_CMD_CTRL;
  BT_HDR *p_buf = avrc_pass_msg(p_msg);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  return AVCT_MsgReq(handle, label, AVCT_CMD, p_buf);
}

// Leaves ctype alone, unlike AVRC_PassCmd: the caller must have put the response code there.
UINT16 AVRC_PassRsp(UINT8 handle, UINT8 label, tAVRC_MSG_PASS *p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  BT_HDR *p_buf = avrc_pass_msg(p_msg);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  return AVCT_MsgReq(handle, label, AVCT_RSP, p_buf);
}

// The command type is the caller's choice and goes out as given. AVRC_NO_RESOURCES covers a null
// message, data that is too long or missing, and an empty pool alike.
UINT16 AVRC_VendorCmd(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  BT_HDR *p_buf = avrc_vendor_msg(p_msg);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  return AVCT_MsgReq(handle, label, AVCT_CMD, p_buf);
}

// The data is copied into the frame, so the caller keeps its own buffer.
UINT16 AVRC_VendorRsp(UINT8 handle, UINT8 label, tAVRC_MSG_VENDOR *p_msg) {
  if (p_msg == nullptr) return AVRC_NO_RESOURCES;
  BT_HDR *p_buf = avrc_vendor_msg(p_msg);
  if (p_buf == nullptr) return AVRC_NO_RESOURCES;
  return AVCT_MsgReq(handle, label, AVCT_RSP, p_buf);
}
