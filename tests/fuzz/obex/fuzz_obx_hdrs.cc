// The first byte chooses the packet's event (0 to 15); the rest is the packet, held in a
// block of exactly its size so that any read past it is caught. Every reader runs on it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki.h"
#include "obx_int.h"

namespace {

void read_all(BT_HDR *p) {
  uint8_t *d, u8, tag, tlen, *uid, *realm;
  uint16_t len, units[300], nu = 300;
  uint32_t u32;
  BOOLEAN end, chal;
  tOBX_TRIPLET t[4];
  uint8_t nt = 4;
  uint8_t text[64];
  static const uint8_t ids[] = {0x01, 0x05, 0x15, 0x42, 0x46, 0x48, 0x49, 0x4A, 0x4C, 0x4D, 0x4E};
  for (uint8_t id : ids) {
    OBX_ReadByteStrHdr(p, id, &d, &len, 0);
    OBX_ReadByteStrHdr(p, id, &d, &len, 2);
    OBX_ReadHdrLen(p, id);
    if (uint8_t *h = OBX_CheckHdr(p, id)) OBX_CheckNext(p, h + 1, id);
  }
  OBX_Read1ByteHdr(p, 0x97, &u8);
  OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &u32);
  OBX_ReadLengthHdr(p, &u32);
  OBX_ReadPermissionHdr(p, &u8, &tag, &tlen);
  OBX_ReadBodyHdr(p, &d, &len, &end);
  OBX_ReadUnicodeHdr(p, OBX_HI_NAME, units, &nu);
  OBX_ReadUtf8NameHdr(p, text, sizeof text);
  OBX_ReadUtf8DescrHdr(p, text, 1);
  OBX_ReadTriplet(p, OBX_HI_APP_PARMS, t, &nt);
  for (uint8_t i = 0; i < 4; ++i) OBX_ReadAppParamHdr(p, &tag, &d, &tlen, i);
  OBX_ReadNumHdrs(p, &u8);
  OBX_ReadAuthParams(p, &uid, &tlen, &chal, &u8);
  OBX_ReadChallenge(p, &u8, &realm, &tlen, &tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    GKI_init();
    OBX_Init();
    return true;
  }();
  (void)once;
  if (size < 1 || size > 9000) return 0;
  size_t n = size - 1;
  std::vector<uint8_t> mem(sizeof(BT_HDR) + n);
  auto *p = reinterpret_cast<BT_HDR *>(mem.data());
  p->event = data[0] & 0x0F;
  p->offset = 0;
  p->len = static_cast<uint16_t>(n);
  p->layer_specific = 0;
  if (n) std::memcpy(p->data, data + 1, n);
  read_all(p);
  return 0;
}
