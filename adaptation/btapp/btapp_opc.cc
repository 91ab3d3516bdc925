// The object push client glue: methods 26, 27, 29 .. 31 on the socket-server thread, the
// client's call-back on the BTU task, and the helpers both object push roles share.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "btapp_op.h"
#include "gki.h"
#include "platform_path.h"
#include "vex_android.h"

// Each method here checks its message, notes the peer and calls the stack through a replaceable
// function table; the outcome comes back later as an event, which the call-back turns into a
// signal. The enable method has to come first: requests naming a peer are refused until the enable
// event has set the flag in the client's control block. That block and the folder and card
// settings are shared between threads, so they are read and written under the glue lock, and
// values are copied out before a stack call or a signal.
tBTUI_OP_CFG btui_op_cfg = {"/data/data/com.zelkor.bt.app.opp/", "op_default.vcf", "Object Push", 1, 1, 0};
tBTUI_OPC_CB btui_opc_cb;

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
#define OPC_LOG(...) LogMsg(kTrc | TRACE_TYPE_WARNING, __VA_ARGS__)

UINT32 os_tick() { return GKI_get_os_tick_count(); }

// Stack calls and the tick go through this pointer, so replacing the table redirects both object
// push roles at once.
const tBTAPP_OP_OPS *p_ops = &btapp_op_real_ops;

// Methods naming a peer are ignored until the client is enabled.
bool ready(const tDTUN_MSG *m, const char *fn) {
  {
    BTAPP_GLUE_LOCK();
    if (btui_opc_cb.enabled == 0) {
      OPC_LOG("%s: OPC not enabled; ignored", fn);
      return false;
    }
  }
  // The address comes first in the parameters. Exactly BD_ADDR_LEN bytes pass here; a push with no
  // path after them is refused later by btapp_op_text.
  if (m->len >= BD_ADDR_LEN) return true;
  OPC_LOG("%s: %d parameter bytes; dropped", fn, m->len);
  return false;
}


// Copies without a length check, so callers run ready() on the message first.
void remember_peer(const UINT8 *p) {
  BTAPP_GLUE_LOCK();
  std::memcpy(btui_opc_cb.curr_bd_addr, p, BD_ADDR_LEN);
  btui_opc_cb.has_curr = 1;
}

}  // namespace

// The entries are matched to the fields by position, so their order must follow the struct.
const tBTAPP_OP_OPS btapp_op_real_ops = {
    BTA_OpcEnable, BTA_OpcClose, BTA_OpcPush, BTA_OpcPullCard, BTA_OpcExchCard, BTA_OpsEnable, BTA_OpsClose,
    BTA_OpsAccessRsp, os_tick, btapp_op_vcard_build_default, btapp_op_vcard_store_default,
};
const tBTAPP_OP_OPS &btapp_op_ops(void) { return *p_ops; }
// Null restores the real table. Only the pointer is kept, so the table must live for as long as it
// is in use.
void btapp_op_set_ops(const tBTAPP_OP_OPS *p) { p_ops = p != nullptr ? p : &btapp_op_real_ops; }

// ---- Shared helpers

tBTA_OP_FMT btapp_op_get_format(const char *p_path) {
  // The first entry found anywhere in the path wins, in table order.
  static constexpr struct {
    const char *ext;
    tBTA_OP_FMT fmt;
  } kFormats[] = {{".vcf", BTA_OP_VCARD21_FMT}, {".vcd", BTA_OP_VCARD30_FMT}, {".vcs", BTA_OP_VCAL_FMT},
                  {".ics", BTA_OP_ICAL_FMT},    {".vnt", BTA_OP_VNOTE_FMT},   {".vmg", BTA_OP_VMSG_FMT}};
  char lower[BTUI_OP_PATH_LEN];
  size_t n = 0;
  // One byte is left for the terminator. The cast is needed because tolower is undefined for
  // negative char values.
  for (; p_path[n] != '\0' && n + 1 < sizeof(lower); ++n)
    lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(p_path[n])));
  lower[n] = '\0';
  for (const auto &f : kFormats)
    if (std::strstr(lower, f.ext) != nullptr) return f.fmt;
  return BTA_OP_OTHER_FMT;
}

// Gives the caller a snapshot that a later folder change cannot alter; the buffer must hold the
// full BTUI_OP_PATH_LEN bytes.
void btapp_op_folder(char out[BTUI_OP_PATH_LEN]) {
  BTAPP_GLUE_LOCK();
  std::memcpy(out, btui_op_cfg.exchange_folder, BTUI_OP_PATH_LEN);
}

BOOLEAN btapp_op_owner_path(char out[BTUI_OP_PATH_LEN]) {
  BTAPP_GLUE_LOCK();
  const char *card = btui_op_cfg.owner_vcard;
  // A card starting with "/" stands alone; otherwise the folder goes in front, so "/a/" and
  // "b.vcf" give "/a/b.vcf". A result that had to be cut is still terminated, but returns false.
  const int n = card[0] == '/' ? std::snprintf(out, BTUI_OP_PATH_LEN, "%s", card)
                               : std::snprintf(out, BTUI_OP_PATH_LEN, "%s%s", btui_op_cfg.exchange_folder, card);
  return n >= 0 && n < BTUI_OP_PATH_LEN;
}

BOOLEAN btapp_op_file_exists(const char *p_path) {
  // A folder of that name does not count: only a regular file gives true.
  struct stat st;
  return stat(platform_path(p_path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

BOOLEAN btapp_op_part_name(const char *p_path, int n, char *p_out, size_t cap) {
  const char *base = std::strrchr(p_path, '/');
  base = base != nullptr ? base + 1 : p_path;
  const char *dot = std::strrchr(base, '.');
  int w;
  // The dot is sought after the last "/", so dots in folder names do not matter. Part 2 of
  // "/a/cards.vcf" is "/a/cards-2.vcf"; "/a/.vcf" has no stem and becomes "/a/.vcf-2".
  if (dot == nullptr || dot == base)
    w = std::snprintf(p_out, cap, "%s-%d", p_path, n);
  else
    w = std::snprintf(p_out, cap, "%.*s-%d.%s", static_cast<int>(dot - p_path), p_path, n, dot + 1);
  return w >= 0 && static_cast<size_t>(w) < cap;
}

BOOLEAN btapp_op_progress(tBTUI_OP_PROGRESS &prog, const tBTA_OP_PROGRESS &step, UINT32 now) {
  if (step.operation != prog.operation) {
    prog.operation = step.operation;
    prog.bytes = 0;
  }
  prog.bytes += step.bytes;
  // Due on the first step of an operation, or when more than 10 ticks have passed since the last
  // report: 10 gives 1000 and waits, 11 gives 1100 and reports. The unsigned difference stays
  // right when the tick counter wraps.
  if (prog.bytes == step.bytes || (now - prog.last_tick) * 100 > 1000) {
    prog.last_tick = now;
    return TRUE;
  }
  return FALSE;
}

void btapp_op_send_progress(UINT16 id, tBTUI_OP_PROGRESS &prog, const tBTA_OP_PROGRESS &step) {
  BOOLEAN due;
  UINT32 bytes;
  {
    // The total is copied under the lock, so the signal can be built and sent without holding it.
    BTAPP_GLUE_LOCK();
    due = btapp_op_progress(prog, step, p_ops->tick());
    bytes = prog.bytes;
  }
  if (!due) return;
  tBTAPP_SIG s = btapp_dm_sig(id, 8);
  // An object size of 0xFFFFFFFF goes out as 0.
  btapp_put_u32(s.params.data(), step.obj_size == 0xFFFFFFFF ? 0 : step.obj_size);
  btapp_put_u32(s.params.data() + 4, bytes);
  btapp_dm_send(s);
}

void btapp_op_send_status_text(UINT16 id, UINT8 status, const char *p_a, const char *p_b) {
  // 514 is one status byte plus a path field of 513.
  tBTAPP_SIG s = btapp_dm_sig(id, 514);
  s.params[0] = status;
  char text[BTUI_OP_PATH_LEN];
  std::snprintf(text, sizeof(text), "%s%s", p_a, p_b != nullptr ? p_b : "");
  btapp_op_put_text(s.params.data() + 1, BTUI_OP_PATH_LEN, text);
  btapp_dm_send(s);
}

const char *btapp_op_text(const tDTUN_MSG *m, int from, int max, const char *fn) {
  // A max of 0 means up to the end of the message. With from 50 and 60 bytes, the zero must lie in
  // bytes 50 to 59. The result points into the message and lives only as long as it does.
  const int end = max == 0 || from + max > m->len ? m->len : from + max;
  if (from < end && std::memchr(m->params + from, '\0', static_cast<size_t>(end - from)) != nullptr)
    return reinterpret_cast<const char *>(m->params + from);
  OPC_LOG("%s: path not terminated in its field (%d bytes); dropped", fn, m->len);
  return nullptr;
}

void btapp_op_put_text(UINT8 *p_field, size_t cap, const char *p_text) {
  // cap must be at least 1. Bytes after the terminator are left as they were.
  const size_t n = strnlen(p_text, cap - 1);
  std::memcpy(p_field, p_text, n);
  p_field[n] = 0;
}

// ---- Start-up

void btapp_opc_init(void) { OPC_LOG("**** Starting DTUN [OPC] Interface ****"); }

// The client's methods are entries of the device-management method table.
void btapp_opc_dtun_register(void) {}

// ---- Methods

void btapp_opc_enable(tDTUN_MSG *) {
  UINT8 single;
  {
    BTAPP_GLUE_LOCK();
    // Clears the enabled flag too, and must come before the stack call: the event that sets the
    // flag arrives on another task and could otherwise be wiped.
    std::memset(&btui_opc_cb, 0, sizeof(btui_opc_cb));
    single = btui_op_cfg.opc_single_op;
  }
  p_ops->opc_enable(0, btui_opc_cback, single, 1, 0);
}

void btapp_opc_close(tDTUN_MSG *) { p_ops->opc_close(); }

void btapp_opc_push_object(tDTUN_MSG *m) {
  const char *fn = "btapp_opc_push_object";
  if (!ready(m, fn)) return;
  const char *path = btapp_op_text(m, BD_ADDR_LEN, 0, fn);
  if (path == nullptr) return;
  const tBTA_OP_FMT fmt = btapp_op_get_format(path);
  OPC_LOG("%s: %s format %d", fn, path, fmt);
  // Noted only once the path has been accepted, so a dropped message leaves the previous peer in
  // place.
  remember_peer(m->params);
  p_ops->opc_push(m->params, fmt, path);
}

void btapp_opc_pull_vcard(tDTUN_MSG *m) {
  if (!ready(m, "btapp_opc_pull_vcard")) return;
  char folder[BTUI_OP_PATH_LEN];
  btapp_op_folder(folder);
  remember_peer(m->params);
  p_ops->opc_pull(m->params, folder);
}

void btapp_opc_exch_vcard(tDTUN_MSG *m) {
  if (!ready(m, "btapp_opc_exch_vcard")) return;
  char owner[BTUI_OP_PATH_LEN];
  char folder[BTUI_OP_PATH_LEN];
  const BOOLEAN fits = btapp_op_owner_path(owner);
  btapp_op_folder(folder);
  // Checked before the peer is noted or the stack called; the signal carries the path that was
  // tried.
  if (!fits || !btapp_op_file_exists(owner)) {
    OPC_LOG("Owner vCard not set");
    tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_OP_OWNER_VCARD_NOT_SET, BTUI_OP_PATH_LEN);
    btapp_op_put_text(s.params.data(), BTUI_OP_PATH_LEN, owner);
    btapp_dm_send(s);
    return;
  }
  remember_peer(m->params);
  p_ops->opc_exch(m->params, owner, folder);
}

// ---- Call-back

void btui_opc_cback(tBTA_OPC_EVT event, tBTA_OPC *p_data) {
  switch (event) {
    case BTA_OPC_ENABLE_EVT: {
      {
        BTAPP_GLUE_LOCK();
        // Set before the signal goes out, so a request sent in reply to it already passes ready().
        btui_opc_cb.enabled = 1;
      }
      btapp_dm_send(btapp_dm_sig(DTUN_SIG_OPC_ENABLE, 0));
      break;
    }
    case BTA_OPC_OPEN_EVT: {
      {
        BTAPP_GLUE_LOCK();
        // Byte counts start again with each connection.
        std::memset(&btui_opc_cb.prog, 0, sizeof(btui_opc_cb.prog));
        btui_opc_cb.connected = 1;
      }
      btapp_dm_send(btapp_dm_sig(DTUN_SIG_OPC_OPEN, 0));
      break;
    }
    case BTA_OPC_PROGRESS_EVT:
      if (p_data != nullptr) btapp_op_send_progress(DTUN_SIG_OPC_PROGRESS, btui_opc_cb.prog, p_data->prog);
      break;
    case BTA_OPC_OBJECT_EVT: {
      if (p_data == nullptr) break;
      char folder[BTUI_OP_PATH_LEN];
      btapp_op_folder(folder);
      // The name is appended to the folder; a null name leaves the folder alone.
      btapp_op_send_status_text(DTUN_SIG_OPC_OBJECT_RECEIVED, p_data->object.status, folder, p_data->object.p_name);
      break;
    }
    case BTA_OPC_PSHD_EVT:
      if (p_data == nullptr) break;
      btapp_op_send_status_text(DTUN_SIG_OPC_OBJECT_PUSHED, p_data->object.status,
                       p_data->object.p_name != nullptr ? p_data->object.p_name : "", nullptr);
      break;
    case BTA_OPC_CLOSE_EVT: {
      {
        BTAPP_GLUE_LOCK();
        btui_opc_cb.connected = 0;
      }
      tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_OPC_CLOSE, 1);
      // A close without data is reported as a failure.
      s.params[0] = p_data != nullptr ? p_data->status : static_cast<UINT8>(BTA_OPC_FAIL);
      btapp_dm_send(s);
      break;
    }
    default:
      OPC_LOG("OPC event:%d", event);
      break;
  }
}
