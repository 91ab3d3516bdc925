// The file-transfer server glue: the framework enables the server and answers each
// operation's access request (a folder listing is released through the call-outs); the
// server's events go back to it as socket messages of subsystem 10.
#include "btapp_fts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bt_trace.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_sys.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "gki.h"
#include "properties.h"
#include "vex_android.h"

// Control messages enter at btapp_fts_on_rx_ctrl, which starts, stops or closes the server or
// passes on the framework's verdict on an operation. Module events enter at btui_fts_cback and
// leave through send. An operation begins with an access event, which resets the progress counters
// and asks the framework; the answer returns through on_access_rsp, progress is then reported at a
// limited rate, and a completion message ends it. The control block holds the counters and the
// handle that send uses, and outward calls go through p_ops.
tBTUI_FTS_CB btui_fts_cb = {0, 0, 0, BTAPP_FTS_SUBSYSTEM};

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
// The level is tested first, so the arguments are evaluated only when the trace is enabled. The
// do/while makes the macro a single statement, usable after an if without braces.
#define FTS_LOG(type, ...)                                                                \
  do {                                                                                    \
    if (bt_trace_enabled(appl_trace_level, (type))) LogMsg(kTrc | (type), __VA_ARGS__); \
  } while (0)

int register_sub(int *handle, int sub, tVEXIF_CTRL_CBACK cb) { return VEX_IF_RegisterSubSystem(handle, sub, nullptr, cb); }

const tBTAPP_FTS_OPS *p_ops = &btapp_fts_real_ops;

void send(uint16_t id, const uint8_t *p, int len) {
  // A failed send is only logged; nothing is queued or repeated, so callers go on as if it had
  // gone out.
  if (p_ops->ctrl_send(btui_fts_cb.handle, BTAPP_FTS_SUBSYSTEM, id, p, len) != 0)
    FTS_LOG(TRACE_TYPE_WARNING, "btapp_fts: send of 0x%04x failed", id);
}

void put_bd(UINT8 *p, const BD_ADDR a) { memcpy(p, a, BD_ADDR_LEN); }

// Name, NUL-padded to 550 bytes (cut at 549), then the status and a zero.
void send_cmpl(uint16_t id, const tBTA_FTS_OBJECT &o) {
  UINT8 m[BTAPP_FTS_CMPL_LEN] = {};
  if (o.p_name != nullptr) {
    // The limit of 549 leaves byte 549 zero even for a longer name, so the receiver finds a
    // terminator before the status at byte 550.
    const size_t n = strnlen(o.p_name, BTAPP_FTS_OBJ_NAME_MAX);
    memcpy(m, o.p_name, n);
  }
  m[550] = o.status;
  send(id, m, sizeof(m));
}

void send_access(const tBTA_FTS_ACCESS &a) {
  const size_t n = a.p_name != nullptr ? strlen(a.p_name) : 0;
  // The message is as long as the name needs: 44 bytes of fixed fields, the name and its NUL, so a
  // 10-byte name gives 55 bytes. It starts out all zeros, which supplies the terminator and leaves
  // byte 1 zero.
  std::string m(BTAPP_FTS_ACCESS_NAME_OFS + n + 1, '\0');
  UINT8 *p = reinterpret_cast<UINT8 *>(m.data());
  p[0] = a.oper;
  btapp_put_u32(p + 2, a.size);
  put_bd(p + 6, a.bd_addr);
  // The peer name in 32 bytes, cut where UTF-8 would break.
  char name[BTAPP_FTS_PEER_NAME_LEN] = {};
  // At most 31 bytes are copied into the zeroed buffer, so the string is terminated before the
  // UTF-8 check reads it.
  memcpy(name, a.dev_name, strnlen(a.dev_name, sizeof(name) - 1));
  vex_util_rname_simple_check(name, BTAPP_FTS_PEER_NAME_LEN - 1);
  memcpy(p + 12, name, sizeof(name));
  if (n > 0) memcpy(p + BTAPP_FTS_ACCESS_NAME_OFS, a.p_name, n);
  send(VEXIF_FTPS_ACCESS_EVT, p, static_cast<int>(m.size()));
}

void on_progress(const tBTA_FTS_PROGRESS &pr) {
  // Counted before the rate limit, so the next message sent includes the bytes of the reports held
  // back.
  btui_fts_cb.bytes_transferred += pr.bytes;
  // The unsigned difference stays right when the tick counter wraps. Exactly 10 ticks give 1000
  // and are still held back; 11 ticks give 1100 and go out.
  const UINT32 now = p_ops->ticks();
  // At most one message a second: ticks are 100 ms.
  if ((now - btui_fts_cb.last_tick) * 100 <= 1000) return;
  btui_fts_cb.last_tick = now;
  UINT8 m[8];
  btapp_put_u32(m, pr.file_size);
  btapp_put_u32(m + 4, btui_fts_cb.bytes_transferred);
  send(VEXIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT, m, sizeof(m));
}

void on_access_rsp(const uint8_t *p, int len) {
  // The operation and the verdict take the first two bytes; without both there is nothing to
  // answer with.
  if (p == nullptr || len < 2) {
    FTS_LOG(TRACE_TYPE_WARNING, "btapp_fts: ACCESS_RSP of %d bytes dropped", len);
    return;
  }
  const UINT8 oper = p[0];
  const bool allow = p[1] != 0;
  // A listing is answered through the file-system call-in rather than access_rsp, and any name in
  // the message is ignored.
  if (oper == BTA_FT_OPER_GET_LIST) {
    // The held first entry of the listing: deliver it, or end the listing empty.
    p_ops->ci_direntry(allow ? BTA_FS_CO_OK : BTA_FS_CO_EODIR, BTA_FS_CI_DIRENTRY_OUTSIDE);
    return;
  }
  // The name must end inside the message: an unterminated one is not guessed at.
  std::string name;
  // A message that ends at or before offset 44 carries no name, and the answer is given with an
  // empty one. The same offset is used in the access event.
  if (len > BTAPP_FTS_ACCESS_NAME_OFS) {
    const uint8_t *s = p + BTAPP_FTS_ACCESS_NAME_OFS;
    const void *nul = memchr(s, 0, static_cast<size_t>(len - BTAPP_FTS_ACCESS_NAME_OFS));
    if (nul == nullptr) {
      FTS_LOG(TRACE_TYPE_WARNING, "btapp_fts: ACCESS_RSP name not terminated, dropped");
      return;
    }
    name.assign(reinterpret_cast<const char *>(s), static_cast<const uint8_t *>(nul) - s);
  }
  p_ops->access_rsp(oper, allow ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID, name.c_str());
}

}  // namespace

const tBTAPP_FTS_OPS btapp_fts_real_ops = {
    VEX_IF_ServerInit, register_sub, VEX_IF_CtrlSend, BTA_FtsEnable,         BTA_FtsDisable,
    BTA_FtsClose,      BTA_FtsAuthRsp, BTA_FtsAccessRsp, bta_fs_ci_direntry, GKI_get_os_tick_count,
};

void btapp_fts_set_ops(const tBTAPP_FTS_OPS *ops) { p_ops = ops != nullptr ? ops : &btapp_fts_real_ops; }

void btapp_fts_init(void) {
  const int s = p_ops->server_init();
  // Registration writes the handle straight into the control block, where send picks it up.
  const int r = p_ops->register_sub(&btui_fts_cb.handle, BTAPP_FTS_SUBSYSTEM, btapp_fts_on_rx_ctrl);
  LogMsg(kTrc | TRACE_TYPE_WARNING, "btapp_fts_init: server init %d, register FTPS %d, vex_if_handle = %d", s, r,
         btui_fts_cb.handle);
}

void btapp_fts_disable(void) {
  LogMsg(kTrc | TRACE_TYPE_WARNING, "btapp_fts_disable");
  // The root is withdrawn before the server is told to stop.
  bta_fs_co_serve(BTAPP_FTS_APP_ID, nullptr);
  p_ops->disable();
}

void btapp_fts_on_rx_enable(void) {
  char root[BTAPP_FTS_ROOT_BUF] = {};
  char prop[PROPERTY_VALUE_MAX] = {};
  property_get(BTAPP_FTS_ROOT_PROP, prop, "");
  // An unset or empty property selects the default root. snprintf cuts a longer path to fit and
  // always terminates it.
  snprintf(root, sizeof(root), "%s", prop[0] != '\0' ? prop : BTAPP_FTS_ROOT_DEFAULT);
  // The peer's paths stay beneath the root; listings wait for the framework. Served first,
  // so that the check below is not judged against a root served before.
  bta_fs_co_serve(BTAPP_FTS_APP_ID, root);
  BOOLEAN is_dir = FALSE;
  // A failed check is only logged and the server is enabled all the same.
  if (bta_fs_co_access(root, BTA_FS_ACC_EXIST, &is_dir, BTAPP_FTS_APP_ID) != BTA_FS_CO_OK)
    FTS_LOG(TRACE_TYPE_WARNING, "FTP SERVER cannot open Root Path [%s]", root);
  p_ops->enable(BTAPP_FTS_SEC_MASK, BTAPP_FTS_SERVICE_NAME, root, FALSE, 0, reinterpret_cast<const UINT8 *>(""),
                btui_fts_cback, BTAPP_FTS_APP_ID);
  FTS_LOG(TRACE_TYPE_API, "FTP SERVER enabled with Root Path [%s]", root);
}

void btapp_fts_on_rx_ctrl(int handle, uint16_t msg_id, uint8_t *params, int len) {
  // Taken from every message, whatever its id, so later events go to the handle the latest message
  // came in on.
  btui_fts_cb.handle = handle;
  switch (msg_id) {
    case VEXIF_FTPS_ENABLE: btapp_fts_on_rx_enable(); break;
    case VEXIF_FTPS_DISABLE: btapp_fts_disable(); break;
    case VEXIF_FTPS_CLOSE: p_ops->close(); break;
    // Ignored, since btui_fts_cback answers the challenge itself from the properties.
    case VEXIF_FTPS_AUTH_RSP: break;
    case VEXIF_FTPS_ACCESS_RSP: on_access_rsp(params, len); break;
    default: FTS_LOG(TRACE_TYPE_DEBUG, "btapp_fts: message 0x%04x ignored", msg_id); break;
  }
}

void btui_fts_cback(tBTA_FTS_EVT event, tBTA_FTS *p_data) {
  switch (event) {
    case BTA_FTS_ENABLE_EVT: send(VEXIF_FTPS_ENABLE_EVT, nullptr, 0); break;
    case BTA_FTS_OPEN_EVT: {
      UINT8 m[BD_ADDR_LEN] = {};
      // Without event data the open message still goes out, with an all-zero address.
      if (p_data != nullptr) put_bd(m, p_data->bd_addr);
      send(VEXIF_FTPS_OPEN_EVT, m, sizeof(m));
      break;
    }
    case BTA_FTS_CLOSE_EVT: send(VEXIF_FTPS_CLOSE_EVT, nullptr, 0); break;
    case BTA_FTS_AUTH_EVT: {
      char user[PROPERTY_VALUE_MAX] = {}, password[PROPERTY_VALUE_MAX] = {};
      property_get(BTAPP_FTS_USER_PROP, user, BTAPP_FTS_USER_DEFAULT);
      property_get(BTAPP_FTS_PASSWORD_PROP, password, "");
      p_ops->auth_rsp(password, user);
      break;
    }
    case BTA_FTS_ACCESS_EVT:
      if (p_data == nullptr) break;
      // Each access request starts a new count. Setting last_tick to now also means that progress
      // within the first second is added up but not sent.
      btui_fts_cb.bytes_transferred = 0;
      btui_fts_cb.start_tick = btui_fts_cb.last_tick = p_ops->ticks();
      send_access(p_data->access);
      break;
    case BTA_FTS_PROGRESS_EVT:
      if (p_data != nullptr) on_progress(p_data->prog);
      break;
    case BTA_FTS_PUT_CMPL_EVT:
      if (p_data != nullptr) send_cmpl(VEXIF_FTPS_OPER_PUT_CMPL_EVT, p_data->obj);
      break;
    case BTA_FTS_GET_CMPL_EVT:
      if (p_data != nullptr) send_cmpl(VEXIF_FTPS_OPER_GET_CMPL_EVT, p_data->obj);
      break;
    case BTA_FTS_DEL_CMPL_EVT:
      if (p_data != nullptr) send_cmpl(VEXIF_FTPS_OPER_DEL_CMPL_EVT, p_data->obj);
      break;
    case BTA_FTS_DISABLE_EVT: send(VEXIF_FTPS_DISABLE_EVT, nullptr, 0); break;
    default: FTS_LOG(TRACE_TYPE_WARNING, "File Transfer: Unknown Event (0x%02x)...", event); break;
  }
}
