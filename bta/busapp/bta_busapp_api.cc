// The picture-push exchange's API. Register and SetAppInfo write the control block on the
// BTU task, the caller waiting; the others post their message.
#include <cstring>

#include "bta_busapp_int.h"
#include "bta_dm_int.h"
#include "bta_fs_api.h"
#include "utl.h"

namespace {
// Checks each request against the current registration and hands it to the exchange's event
// handler as a message. Registering fills the shared control block and ties the module's event
// handler and disable function to its system ID; until then the other calls are refused with
// BTA_BUSAPP_NOT_REG. A message carries its own copy of the arguments. OK from a posted request
// means it was queued: what becomes of it depends on the state in which the handler finds the
// exchange.
const tBTA_SYS_REG bta_busapp_reg = {bta_busapp_hdl_event, bta_busapp_disable};
tBTA_BUSAPP_CB &cb = bta_busapp_cb;

bool registered(UINT8 app_id, const char *p_fn) {
  bool ok = false;
  // The check runs on the BTU task, and the reference captures hold because the caller waits. If
  // the lambda cannot be run, ok stays false and the request counts as unregistered.
  bta_dm_run_on_btu([&] { ok = cb.state != BTA_BUSAPP_NONE_ST && cb.app_id == app_id; });
  if (!ok) APPL_TRACE_ERROR("%s(): app_id(%d) is not registered", p_fn, app_id);
  return ok;
}

UINT8 post(UINT16 event, const tBTA_BUSAPP_API &body, const char *p_fn) {
  if (!registered(body.app_id, p_fn)) return BTA_BUSAPP_NOT_REG;
  BT_HDR *p_msg = bta_sys_get_msg(event, sizeof(tBTA_BUSAPP_API));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("%s(): out of resource", p_fn);
    return BTA_BUSAPP_NO_RESOURCE;
  }
  *bta_sys_body<tBTA_BUSAPP_API>(p_msg) = body;
  bta_sys_sendmsg(p_msg);
  return BTA_BUSAPP_OK;
}

UINT8 simple(UINT16 event, UINT8 app_id, const char *p_fn) {
  APPL_TRACE_API("%s(): app_id:%d", p_fn, app_id);
  tBTA_BUSAPP_API body{};
  body.app_id = app_id;
  return post(event, body, p_fn);
}

UINT8 with_duration(UINT16 event, UINT8 app_id, UINT16 duration, const char *p_fn) {
  APPL_TRACE_API("%s(): app_id:%d, duration:%d sec", p_fn, app_id, duration);
  tBTA_BUSAPP_API body{};
  body.app_id = app_id;
  body.duration = duration;
  return post(event, body, p_fn);
}
}  // namespace

UINT8 BTA_BusAppRegister(UINT8 app_id, tBTA_BUSAPP_CBACK *p_cback, const char *p_name, const char *p_path,
                         UINT8 sec_mask) {
  APPL_TRACE_API("BTA_BusAppRegister(): app_id:%d, sec_mask:0x%02X, name:%s", app_id, sec_mask,
                 p_name != nullptr ? p_name : "");
  APPL_TRACE_API("                      path:%s", p_path != nullptr ? p_path : "");
  UINT8 result = BTA_BUSAPP_OK;
  const BOOLEAN ran = bta_dm_run_on_btu([&] {
    // One registration exists at a time: a second is refused, even for the same app_id, until the
    // state is back at BTA_BUSAPP_NONE_ST.
    if (cb.state != BTA_BUSAPP_NONE_ST) {
      APPL_TRACE_ERROR("BTA_BusAppRegister(): No availble resource");
      result = BTA_BUSAPP_NOT_REG;
      return;
    }
    if (p_cback == nullptr) {
      APPL_TRACE_ERROR("BTA_BusAppRegister(): callback must be provided");
      result = BTA_BUSAPP_NOT_REG;
      return;
    }
    const size_t max = p_bta_fs_cfg->max_path_len;
    // Allocated before anything is registered or reset, so a failure here leaves the control block
    // as it was. The extra byte holds the terminator that strncpy leaves out when the path fills
    // max. close_module frees the buffer.
    auto *p_folder = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(max + 1)));
    if (p_folder == nullptr) {
      APPL_TRACE_ERROR("BTA_BusAppRegister(): out of resource");
      result = BTA_BUSAPP_NO_RESOURCE;
      return;
    }
    strncpy(p_folder, p_path != nullptr ? p_path : "", max);
    p_folder[max] = '\0';
    GKI_sched_lock();
    bta_sys_register(BTA_ID_BUSAPP, &bta_busapp_reg);
    GKI_sched_unlock();
    // The reset wipes what an earlier registration left, so it must come before the fields are
    // filled. It also zeroes the last byte of app_name, which keeps a name cut at 64 characters
    // terminated.
    cb = tBTA_BUSAPP_CB{};
    cb.state = BTA_BUSAPP_REGISTERED_ST;
    cb.acceptor_handle = cb.initiator_handle = GAP_INVALID_HANDLE;
    cb.p_folder = p_folder;
    cb.sec_mask = sec_mask;
    cb.app_id = app_id;
    cb.p_cback = p_cback;
    if (p_name != nullptr) strncpy(cb.app_name, p_name, BTA_BUSAPP_NAME_LEN);
    cb.hash = bta_busapp_get_hash(p_name);
  });
  return ran ? result : static_cast<UINT8>(BTA_BUSAPP_NO_RESOURCE);
}

UINT8 BTA_BusAppDeregister(UINT8 app_id) {
  return simple(BTA_BUSAPP_API_DEREGISTER_EVT, app_id, "BTA_BusAppDeregister");
}
UINT8 BTA_BusAppActiveConnect(UINT8 app_id, UINT16 duration) {
  return with_duration(BTA_BUSAPP_API_ACTIVE_CONNECT_EVT, app_id, duration, "BTA_BusAppActiveConnect");
}
UINT8 BTA_BusAppDisconnect(UINT8 app_id) {
  return simple(BTA_BUSAPP_API_DISCONNECT_EVT, app_id, "BTA_BusAppDisconnect");
}
UINT8 BTA_BusAppEnableServer(UINT8 app_id) {
  return simple(BTA_BUSAPP_API_ENABLE_SERVER_EVT, app_id, "BTA_BusAppEnableServer");
}
UINT8 BTA_BusAppDisableServer(UINT8 app_id) {
  return simple(BTA_BUSAPP_API_DISABLE_SERVER_EVT, app_id, "BTA_BusAppDisableServer");
}
UINT8 BTA_BusAppFindDevices(UINT8 app_id, UINT16 duration) {
  return with_duration(BTA_BUSAPP_API_FIND_DEVICES_EVT, app_id, duration, "BTA_BusAppFindDevices");
}

UINT8 BTA_BusAppSendObject(UINT8 app_id, UINT8 format, const char *p_name) {
  APPL_TRACE_API("BTA_BusAppSendObject(): app_id:%d format:0x%02X, name:%s", app_id, format,
                 p_name != nullptr ? p_name : "");
  tBTA_BUSAPP_API body{};
  body.app_id = app_id;
  body.format = format;
  // At most 256 characters go into 257 zeroed bytes, so a longer name is cut but still terminated.
  if (p_name != nullptr) strncpy(body.name, p_name, BTA_BUSAPP_SEND_NAME_LEN);
  return post(BTA_BUSAPP_API_SEND_OBJECT_EVT, body, "BTA_BusAppSendObject");
}

UINT8 BTA_BusAppConnect(UINT8 app_id, const BD_ADDR bd_addr) {
  APPL_TRACE_API("BTA_BusAppConnect(): app_id:%d, BDA:0x%02X%02X%02X%02X%04X", app_id, bd_addr[0], bd_addr[1],
                 bd_addr[2], bd_addr[3], (bd_addr[4] << 8) | bd_addr[5]);
  tBTA_BUSAPP_API body{};
  body.app_id = app_id;
  bdcpy(body.bd_addr, bd_addr);
  return post(BTA_BUSAPP_API_CONNECT_EVT, body, "BTA_BusAppConnect");
}

UINT8 BTA_BusAppSetAppInfo(UINT8 app_id, const UINT8 *p_data, UINT16 len) {
  if (len > BTA_BUSAPP_DATA_LEN) {
    APPL_TRACE_ERROR("BTA_BusAppSetAppInfo(): too many app data");
    return BTA_BUSAPP_NOT_REG;
  }
  UINT8 result = BTA_BUSAPP_NOT_REG;
  bta_dm_run_on_btu([&] {
    // Length 0 clears the data and may come with a null pointer; a null pointer with a length is
    // refused. The result starts as BTA_BUSAPP_NOT_REG, so an early return here reports that.
    if (cb.state == BTA_BUSAPP_NONE_ST || cb.app_id != app_id || (len > 0 && p_data == nullptr)) return;
    if (len > 0) memcpy(cb.app_data, p_data, len);
    cb.app_data_len = len;
    result = BTA_BUSAPP_OK;
  });
  return result;
}
