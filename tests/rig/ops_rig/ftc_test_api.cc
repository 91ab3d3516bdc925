/*
 * Turns plain calls into messages for the file-transfer client: each call gets a buffer, fills in
 * its body if it has one, and sends it with bta_sys_sendmsg. Names are copied into the message and
 * its name pointers are aimed at those copies, so the caller's strings may go away once the call
 * returns. When no buffer is to be had, the call returns without sending or reporting anything.
 * Enable also registers the module, so it comes before the other calls.
 */
#include "ftc_test_api.h"

#include <cstring>

#include "utl.h"

namespace ftc_rig {
namespace {
size_t max_path() { return p_bta_fs_cfg->max_path_len; }
// Copies at most max_path() characters and puts a terminator at index max_path(), so p_dst needs
// room for max_path() + 1 bytes. strncpy fills the rest with zeros when the name is shorter.
void copy(char *p_dst, const char *p_src) {
  if (p_src != nullptr) strncpy(p_dst, p_src, max_path());
  p_dst[max_path()] = '\0';
}
void send_event(UINT16 event) {
  if (BT_HDR *p = bta_sys_get_msg(event, 0)) bta_sys_sendmsg(p);
}
// One name-carrying request (change folder, make folder, remove).
void send_dir(UINT16 event, const char *p_dir, UINT8 flag) {
  BT_HDR *p_msg = bta_sys_get_msg(event, static_cast<UINT16>(sizeof(tBTA_FTC_API_CHDIR) + max_path()));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_CHDIR>(p_msg);
  copy(p->dir, p_dir);
  // The pointer stays null for a null name, which keeps that case apart from an empty name.
  p->p_dir = p_dir != nullptr ? p->dir : nullptr;
  p->flag = flag;
  bta_sys_sendmsg(p_msg);
}
}  // namespace

void Enable(tBTA_FTC_CBACK *p_cback, UINT8 app_id) {
  // Done before the enable message goes out, so the module is already registered when that message
  // is handled.
  bta_sys_register(BTA_ID_FTC, &bta_ftc_reg);
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTC_API_ENABLE_EVT, sizeof(tBTA_FTC_API_ENABLE));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_ENABLE>(p_msg);
  p->p_cback = p_cback;
  p->app_id = app_id;
  bta_sys_sendmsg(p_msg);
}

void Disable() { send_event(BTA_FTC_API_DISABLE_EVT); }
void Close() { send_event(BTA_FTC_API_CLOSE_EVT); }
void Abort() { send_event(BTA_FTC_API_ABORT_EVT); }

void Open(const BD_ADDR bd_addr, UINT32 services, UINT8 sec_mask) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTC_API_OPEN_EVT, sizeof(tBTA_FTC_API_OPEN));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_OPEN>(p_msg);
  p->services = services;
  bdcpy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  bta_sys_sendmsg(p_msg);
}

void PutFile(const char *p_name) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTC_API_PUTFILE_EVT, static_cast<UINT16>(sizeof(tBTA_FTC_API_PUT) + max_path()));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_PUT>(p_msg);
  copy(p->name, p_name);
  p->p_name = p->name;
  bta_sys_sendmsg(p_msg);
}

void PutImage(const char *p_name, const tBIP_IMAGE_DESC &desc) {
  // The event is the same as in PutFile; the message of an image differs by carrying a descriptor.
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTC_API_PUTFILE_EVT, static_cast<UINT16>(sizeof(tBTA_FTC_API_PUT) + max_path()));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_PUT>(p_msg);
  copy(p->name, p_name);
  p->p_name = p->name;
  p->desc = desc;
  p->p_desc = &p->desc;
  bta_sys_sendmsg(p_msg);
}

void GetFile(const char *p_rem_name, const char *p_local, const tBTA_FTC_PB_PARAMS *p_param, UINT8 obj_type) {
  BT_HDR *p_msg =
      bta_sys_get_msg(BTA_FTC_API_GETFILE_EVT, static_cast<UINT16>(sizeof(tBTA_FTC_API_GET) + 2 * (max_path() + 1)));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_GET>(p_msg);
  p->p_rem_name = p->names;
  // Two slots of max_path() + 1 bytes lie back to back: with a limit of 255, the remote name
  // starts at 0 and the local one at 256.
  p->p_name = p->names + max_path() + 1;
  copy(p->p_rem_name, p_rem_name);
  copy(p->p_name, p_local);
  if (p_param != nullptr) {
    p->param = *p_param;
    p->p_param = &p->param;
  }
  p->obj_type = obj_type;
  bta_sys_sendmsg(p_msg);
}

void ListDir(const char *p_dir, const tBTA_FTC_LST_PARAMS *p_param) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTC_API_LISTDIR_EVT, static_cast<UINT16>(sizeof(tBTA_FTC_API_LIST) + max_path()));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_LIST>(p_msg);
  copy(p->dir, p_dir);
  p->p_dir = p_dir != nullptr ? p->dir : nullptr;
  if (p_param != nullptr) {
    p->param = *p_param;
    if (p_param->p_value != nullptr) {
      strncpy(p->value, p_param->p_value, BTA_FTC_MAX_SEARCH_LEN);
      // The structure copied above still holds the caller's p_value, so it is redirected to the
      // text inside the message.
      p->param.p_value = p->value;
    }
    p->p_param = &p->param;
  }
  bta_sys_sendmsg(p_msg);
}

void ChDir(const char *p_dir, UINT8 flag) { send_dir(BTA_FTC_API_CHDIR_EVT, p_dir, flag); }
void MkDir(const char *p_dir) { send_dir(BTA_FTC_API_MKDIR_EVT, p_dir, 0); }
void Remove(const char *p_name) { send_dir(BTA_FTC_API_REMOVE_EVT, p_name, 0); }

void AuthRsp(const char *p_password, const char *p_userid) {
  BT_HDR *p_msg = bta_sys_get_msg(BTA_FTC_API_AUTHRSP_EVT, sizeof(tBTA_FTC_API_AUTHRSP));
  if (p_msg == nullptr) return;
  auto *p = bta_sys_body<tBTA_FTC_API_AUTHRSP>(p_msg);
  if (p_password != nullptr) {
    // The size of the field caps the length, and no terminator is added: key_len alone tells where
    // the password ends.
    p->key_len = static_cast<UINT8>(strnlen(p_password, sizeof(p->password)));
    memcpy(p->password, p_password, p->key_len);
  }
  if (p_userid != nullptr) {
    p->userid_len = static_cast<UINT8>(strnlen(p_userid, sizeof(p->userid)));
    memcpy(p->userid, p_userid, p->userid_len);
  }
  bta_sys_sendmsg(p_msg);
}

}  // namespace ftc_rig
