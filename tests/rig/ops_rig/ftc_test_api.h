// The file-transfer client's messages as calls, for tests and the stack shell: the system
// has no such API and never registers the module; enable registers it under id 10.
#pragma once
#include "bta_ftc_int.h"

namespace ftc_rig {

void Enable(tBTA_FTC_CBACK *p_cback, UINT8 app_id);
void Disable();
void Open(const BD_ADDR bd_addr, UINT32 services, UINT8 sec_mask);
void Close();
void PutFile(const char *p_name);
// A put over the imaging path: the image's descriptor travels in the message.
void PutImage(const char *p_name, const tBIP_IMAGE_DESC &desc);
void GetFile(const char *p_rem_name, const char *p_local, const tBTA_FTC_PB_PARAMS *p_param, UINT8 obj_type);
void ListDir(const char *p_dir, const tBTA_FTC_LST_PARAMS *p_param);  // null dir: a continuation
void ChDir(const char *p_dir, UINT8 flag);
void MkDir(const char *p_dir);
void Remove(const char *p_name);
void AuthRsp(const char *p_password, const char *p_userid);
void Abort();

}  // namespace ftc_rig
