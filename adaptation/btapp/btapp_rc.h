// The AVRCP target: a remote controller's pass-through commands become key events of the
// uinput device "AVRCP", created with the first AVRCP connection, destroyed with the last.
#pragma once
#include "bt_types.h"

constexpr UINT8 BTAPP_RC_OP_PLAY = 0x44;
constexpr UINT8 BTAPP_RC_OP_PAUSE = 0x46;
constexpr int BTAPP_RC_NUM_CB = 3;

// The remote-command and features events' data as the AV module reports them.
struct tBTAPP_RC_CMD {
  UINT8 rc_handle;
  UINT8 rc_id;
  UINT8 key_state;  // 0 pressed, 1 released
};
struct tBTAPP_RC_FEAT {
  UINT8 rc_handle;
  UINT16 features;
};

struct tBTAPP_RC_CB {
  UINT8 in_use;
  UINT8 rc_handle;
  UINT8 features;
  BD_ADDR bd_addr;
  UINT8 pending_play;
};
extern tBTAPP_RC_CB btapp_rc_cb[BTAPP_RC_NUM_CB];
extern int uinput_fd;

int btapp_rc_init(void);
void btapp_rc_handler(UINT16 event, const void *p_data);
void btapp_rc_check_handle_pending_play(const BD_ADDR bd_addr, BOOLEAN send_to_app);
// 1 and the address of the first connected entry; 0 and a zero address when none.
int btapp_rc_get_connected_peer_addr(BD_ADDR out);
tBTAPP_RC_CB *rc_cb_get(UINT8 handle);
tBTAPP_RC_CB *rc_cb_get_by_bdaddr(const BD_ADDR bd_addr);
BOOLEAN rc_cb_isconnected(void);
tBTAPP_RC_CB *rc_cb_alloc(UINT8 handle);
void rc_cb_dealloc(UINT8 handle);
int send_event(int fd, UINT16 type, UINT16 code, INT32 value);
int uinput_create(void);
