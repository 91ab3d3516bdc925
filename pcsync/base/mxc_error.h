// Error codes of pcsyncd's utilities, OBEX, transport and SyncML layers, and the one
// reporter that writes them with the name of their range. 0 is success.
#pragma once
#include <cstdint>

using MXC_ERROR = int32_t;

enum : MXC_ERROR {
  MXC_OK = 0,

  // 0x1000..0x1FFF common.
  MXC_ERR_NO_INPUT = 0x1002,
  MXC_ERR_WBXML_FIRST = 0x1005,  // 0x1005..0x100B: WBXML decoding and encoding
  MXC_ERR_WBXML_LAST = 0x100B,
  MXC_ERR_NO_LIST = 0x100C,
  MXC_ERR_LIST_NO_MEMORY = 0x100D,
  MXC_ERR_LIST_NOT_FOUND = 0x100E,
  MXC_ERR_BUFFER_NO_MEMORY = 0x100F,
  MXC_ERR_BUFFER_DETACHED = 0x1010,
  MXC_ERR_NO_BUFFER = 0x1011,
  MXC_ERR_BUFFER_RANGE = 0x1012,
  MXC_ERR_VITEM_FIRST = 0x1013,  // 0x1013..0x1016: vItem parsing
  MXC_ERR_VITEM_LAST = 0x1016,
  MXC_ERR_TRANSPORT_NO_RECORD = 0x1017,
  MXC_ERR_TRANSPORT_APP_IN_USE = 0x1018,
  MXC_ERR_TRANSPORT_SECOND_OBEX = 0x1019,
  MXC_ERR_TRANSPORT_START = 0x101A,
  MXC_ERR_TRANSPORT_NAME_QUERY = 0x101B,
  MXC_ERR_TRANSPORT_CONNECT = 0x101C,
  MXC_ERR_TRANSPORT_SEND = 0x101D,
  MXC_ERR_TRANSPORT_RECEIVE = 0x101E,
  MXC_ERR_TRANSPORT_OTHER = 0x1021,
  MXC_ERR_FILE_SEEK = 0x1022,  // seek, close or append
  MXC_ERR_FILE_OPEN = 0x1023,
  MXC_ERR_FILE_READ = 0x1024,
  MXC_ERR_FILE_WRITE = 0x1025,  // write or create
  MXC_ERR_FILE_NOT_EXIST = 0x1026,
  MXC_ERR_FILE_NO_SPACE = 0x1027,
  MXC_ERR_FILE_SPACE_UNKNOWN = 0x1029,

  // 0x2000..0x2FFF SyncML DS; 0x3000 DM, 0x4000 FOTA, 0x5000 DRM are reserved ranges.
  MXC_ERR_DS_BASE = 0x2000,
};

// Writes "[Syncml] ERROR : <range> = <code - range base>" through mxcLogPrint; 0 is silent.
void mxcErrorLog(MXC_ERROR code);
