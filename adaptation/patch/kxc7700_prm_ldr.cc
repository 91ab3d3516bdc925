// The controller's patch-RAM loader. Every step is a vendor command whose completion,
// on the BTU task, starts the next one.
#include <array>
#include <cstring>

#include "bt_trace.h"
#include "btm_api.h"
#include "gki.h"
#include "kxc7700_prm.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_HCI | TRACE_ORG_STACK;

struct tKXC7700_PRM_CB {
  UINT8 state;
  BOOLEAN internal_patch;
  UINT32 patch_length;        // of the current data
  const UINT8 *p_patch_data;  // the caller keeps it until the loader calls back
  UINT32 tx_patch_length;     // bytes of it sent so far
  tKXC7700_PRM_CBACK *p_cb;
  UINT32 dest_ram;
  UINT8 format;
};
tKXC7700_PRM_CB kxc7700_prm_cb;

void kxc7700_prm_command_complete_cback(tBTM_VSC_CMPL *p);

void send_vsc(UINT16 opcode, UINT8 len, UINT8 *p) {
  BTM_VendorSpecificCommand(opcode, len, p, kxc7700_prm_command_complete_cback);
}

void launch_ram() {
  UINT8 param[4];
  UINT8 *pp = param;
  UINT32_TO_STREAM(pp, 0xFFFFFFFFu);
  kxc7700_prm_cb.state = KXC7700_PRM_ST_LAUNCHING_RAM;
  send_vsc(KXC7700_VSC_LAUNCH_RAM, sizeof(param), param);
}

void fail() {
  if (kxc7700_prm_cb.p_cb != nullptr) kxc7700_prm_cb.p_cb(KXC7700_PRM_STS_ABORT, 0, 0);
}

// Sends the next record or raw piece of the current data. A record whose header or
// parameters run past the end of the data fails the download before anything of it is
// sent: only bytes that are in the patch reach the controller.
void kxc7700_prm_send_next_patch() {
  tKXC7700_PRM_CB &cb = kxc7700_prm_cb;
  const UINT32 remaining = cb.patch_length - cb.tx_patch_length;
  const UINT8 *p = cb.p_patch_data + cb.tx_patch_length;
  if (cb.format == KXC7700_PRM_FORMAT_HCD) {
    if (remaining < KXC7700_PRM_RECORD_HDR_LEN || remaining - KXC7700_PRM_RECORD_HDR_LEN < p[2]) {
      LogMsg(kTrc | TRACE_TYPE_ERROR, "KXC7700_PRM: malformed patch record at byte %u of %u",
             static_cast<unsigned>(cb.tx_patch_length), static_cast<unsigned>(cb.patch_length));
      fail();
      return;
    }
    const UINT16 opcode = static_cast<UINT16>(p[0] | (p[1] << 8));
    const UINT8 len = p[2];
    cb.tx_patch_length += KXC7700_PRM_RECORD_HDR_LEN + len;
    if (opcode == KXC7700_VSC_LAUNCH_RAM) cb.state = KXC7700_PRM_ST_LAUNCHING_RAM;
    send_vsc(opcode, len, const_cast<UINT8 *>(p + KXC7700_PRM_RECORD_HDR_LEN));
    return;
  }
  const UINT32 n = remaining < KXC7700_PRM_MAX_RAW_PIECE ? remaining : KXC7700_PRM_MAX_RAW_PIECE;
  UINT8 param[4 + KXC7700_PRM_MAX_RAW_PIECE];
  UINT8 *pp = param;
  UINT32_TO_STREAM(pp, cb.dest_ram + cb.tx_patch_length);
  std::memcpy(pp, p, n);
  cb.tx_patch_length += n;
  send_vsc(KXC7700_VSC_WRITE_RAM, static_cast<UINT8>(4 + n), param);
}

void kxc7700_prm_command_complete_cback(tBTM_VSC_CMPL *p) {
  tKXC7700_PRM_CB &cb = kxc7700_prm_cb;
  if (p == nullptr || p->param_len < 1 || p->p_param_buf == nullptr || p->p_param_buf[0] != 0) {
    fail();
    return;
  }
  switch (cb.state) {
    case KXC7700_PRM_ST_INITIALIZING:
      if (p->opcode != KXC7700_VSC_DOWNLOAD_MINIDRV) break;
      cb.state = KXC7700_PRM_ST_INITIALIZING_DONE;
      LogMsg(kTrc | TRACE_TYPE_WARNING, "Minidrv download completed");
      GKI_delay(50);
      if (cb.internal_patch) {
        cb.state = KXC7700_PRM_ST_LOADING_DATA;
        kxc7700_prm_send_next_patch();
      } else if (cb.p_cb != nullptr) {
        cb.p_cb(KXC7700_PRM_STS_CONTINUE, 0, 0);
      }
      return;
    case KXC7700_PRM_ST_LOADING_DATA:
      if (p->opcode != KXC7700_VSC_WRITE_RAM) break;
      if (cb.tx_patch_length < cb.patch_length) {
        kxc7700_prm_send_next_patch();
        return;
      }
      cb.state = KXC7700_PRM_ST_LOADING_DATA_DONE;
      if (cb.internal_patch) {
        LogMsg(kTrc | TRACE_TYPE_WARNING, "Internal patch download completed, starting launching ram");
        launch_ram();
      } else {
        const UINT32 start = cb.dest_ram;
        cb.dest_ram += cb.patch_length;
        if (cb.p_cb != nullptr) cb.p_cb(KXC7700_PRM_STS_CONTINUE, start, cb.patch_length);
      }
      return;
    case KXC7700_PRM_ST_LAUNCHING_RAM:
      if (p->opcode != KXC7700_VSC_LAUNCH_RAM) break;
      {
        LogMsg(kTrc | TRACE_TYPE_WARNING, "Launch RAM successful");
        GKI_delay(250);
        tKXC7700_PRM_CBACK *p_cb = cb.p_cb;
        std::memset(&cb, 0, sizeof(cb));
        if (p_cb != nullptr) p_cb(KXC7700_PRM_STS_COMPLETE, 0, 0);
      }
      return;
    default:
      return;  // idle, or waiting for data: nothing is outstanding
  }
  fail();  // a completion of another command while one of ours is outstanding
}

// The built-in image: two write-RAM records (139 and 42 parameter bytes) and the launch.
// Its contents are neutral (zero data at the default address); a product build puts the
// controller's own patch here.
constexpr std::array<UINT8, 194> make_builtin() {
  std::array<UINT8, 194> a{};
  size_t i = 0;
  auto rec = [&](UINT16 op, UINT8 len, UINT32 addr) {
    a[i++] = static_cast<UINT8>(op);
    a[i++] = static_cast<UINT8>(op >> 8);
    a[i++] = len;
    a[i++] = static_cast<UINT8>(addr);
    a[i++] = static_cast<UINT8>(addr >> 8);
    a[i++] = static_cast<UINT8>(addr >> 16);
    a[i++] = static_cast<UINT8>(addr >> 24);
    i += len - 4u;
  };
  rec(KXC7700_VSC_WRITE_RAM, 139, KXC7700_PRM_DEFAULT_ADDR);
  rec(KXC7700_VSC_WRITE_RAM, 42, KXC7700_PRM_DEFAULT_ADDR + 135);
  rec(KXC7700_VSC_LAUNCH_RAM, 4, 0xFFFFFFFFu);
  return a;
}
constexpr std::array<UINT8, 194> kBuiltin = make_builtin();

}  // namespace

const UINT8 *const kxc7700_patchram = kBuiltin.data();
const UINT16 kxc7700_patch_ram_length = kBuiltin.size();
const UINT8 kxc7700_patchram_format = KXC7700_PRM_FORMAT_HCD;
const char kxc7700_patchram_version[] = "neutral built-in image v0.0";

void KXC7700_PrmInit(tKXC7700_PRM_CBACK *p_cb, BOOLEAN use_internal, UINT32 addr, UINT8 format) {
  LogMsg(kTrc | TRACE_TYPE_API, "KXC7700_PRM_Init");
  tKXC7700_PRM_CB &cb = kxc7700_prm_cb;
  std::memset(&cb, 0, sizeof(cb));
  if (use_internal) {
    if (kxc7700_patch_ram_length == 0) return;
    cb.p_patch_data = kxc7700_patchram;
    cb.patch_length = kxc7700_patch_ram_length;
    cb.format = kxc7700_patchram_format;
  } else {
    cb.format = format;
  }
  cb.dest_ram = addr != 0 ? addr : KXC7700_PRM_DEFAULT_ADDR;
  cb.internal_patch = use_internal;
  cb.p_cb = p_cb;
  cb.state = KXC7700_PRM_ST_INITIALIZING;
  send_vsc(KXC7700_VSC_DOWNLOAD_MINIDRV, 0, nullptr);
}

BOOLEAN KXC7700_PrmLoadData(const UINT8 *p_data, UINT32 len) {
  tKXC7700_PRM_CB &cb = kxc7700_prm_cb;
  if ((cb.state != KXC7700_PRM_ST_INITIALIZING_DONE && cb.state != KXC7700_PRM_ST_LOADING_DATA_DONE) || len == 0 ||
      p_data == nullptr)
    return FALSE;
  cb.p_patch_data = p_data;
  cb.patch_length = len;
  cb.tx_patch_length = 0;
  cb.state = KXC7700_PRM_ST_LOADING_DATA;
  kxc7700_prm_send_next_patch();
  return TRUE;
}

BOOLEAN KXC7700_PrmLaunchRam(void) {
  if (kxc7700_prm_cb.state != KXC7700_PRM_ST_LOADING_DATA_DONE) return FALSE;
  LogMsg(kTrc | TRACE_TYPE_WARNING, "Externl patch download completed, starting launching ram");
  launch_ram();
  return TRUE;
}

UINT8 KXC7700_PRM_Get_State(void) { return kxc7700_prm_cb.state; }
void KXC7700_PRM_Reset_H5(void) {}
