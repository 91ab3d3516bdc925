// The BTU task's services to the stack: the message classes of its mailbox, the timer
// types of its timer lists, the timer calls every layer uses, and the HCI command queue.
#pragma once
#include "bt_types.h"
#include "gki.h"

// ---- Message classes (BT_HDR event: class in the high byte, controller id or sub-code low)
constexpr UINT16 BT_EVT_MASK = 0xFF00;
constexpr UINT16 BT_SUB_EVT_MASK = 0x00FF;
constexpr UINT16 BT_MSG_HCI_EVT = 0x1000;
constexpr UINT16 BT_MSG_ACL_IN = 0x1100;
constexpr UINT16 BT_MSG_SCO_IN = 0x1200;
constexpr UINT16 BT_MSG_HCI_CMD_IN = 0x1300;  // not accepted from a controller
constexpr UINT16 BT_MSG_HCI_CMD_TO_BTU = 0x1600;
constexpr UINT16 BT_MSG_ACL_SEGS_SENT = 0x1900;
constexpr UINT16 BT_MSG_HCI_CMD_OUT = 0x2000;
constexpr UINT16 BT_MSG_ACL_OUT = 0x2100;
constexpr UINT16 BT_MSG_SCO_OUT = 0x2200;
constexpr UINT16 BT_MSG_DIAG_OUT = 0x2C00;
constexpr UINT16 BT_MSG_OBX_CLIENT = 0x3100;
constexpr UINT16 BT_MSG_OBX_SERVER = 0x3200;
constexpr UINT16 BT_MSG_SAP = 0x3A00;
constexpr UINT16 BT_MSG_START_TIMER = 0x3E00;
constexpr UINT16 BT_MSG_START_QUICK_TIMER = 0x3F00;
constexpr UINT16 BT_MSG_HCIS = 0x5000;  // HCI-task control messages
constexpr UINT16 BT_MSG_BPP_PRINTER = 0x6100;
constexpr UINT16 BT_MSG_BPP_SENDER = 0x6200;
constexpr UINT16 BT_MSG_BIP = 0x6300;

// ---- Timer types (the event field of an entry in a BTU timer list)
constexpr UINT16 BTU_TMR_BTM_DEV_CTL = 1;
constexpr UINT16 BTU_TMR_L2CAP_LINK = 2;
constexpr UINT16 BTU_TMR_L2CAP_CHNL = 3;
constexpr UINT16 BTU_TMR_L2CAP_HOLD = 4;
constexpr UINT16 BTU_TMR_SDP = 5;
constexpr UINT16 BTU_TMR_BTM_DISC = 8;
constexpr UINT16 BTU_TMR_BTM_ACL = 9;
constexpr UINT16 BTU_TMR_BTM_RMT_NAME = 10;
constexpr UINT16 BTU_TMR_RFCOMM_MX = 11;
constexpr UINT16 BTU_TMR_RFCOMM_PORT = 12;
constexpr UINT16 BTU_TMR_USER_FUNC = 22;
constexpr UINT16 BTU_TMR_BNEP = 50;
constexpr UINT16 BTU_TMR_OBX_CLIENT = 51;
constexpr UINT16 BTU_TMR_OBX_SERVER = 52;
constexpr UINT16 BTU_TMR_AVDT_FIRST = 61;
constexpr UINT16 BTU_TMR_AVDT_LAST = 64;
constexpr UINT16 BTU_TMR_HIDH = 66;
constexpr UINT16 BTU_TMR_SAP = 68;
constexpr UINT16 BTU_TMR_HCILP = 74;
constexpr UINT16 BTU_TMR_L2CAP_FCR = 78;
constexpr UINT16 BTU_TMR_L2CAP_INFO = 79;
constexpr UINT16 BTU_TMR_HCI_CMD = 80;  // + controller id

// The controller's ACL packet size until it reports its buffer size (data + 4-byte header).
constexpr UINT16 BTU_DEFAULT_ACL_PKT_SIZE = 676;
constexpr UINT16 HCI_DATA_PREAMBLE_SIZE = 4;

// A BTU_TMR_USER_FUNC entry's param holds one of these; it is called with the entry.
typedef void(tUSER_TIMEOUT_FUNC)(tGKI_TIMER_ENTRY *p_tle);
// Call-back of a registered timer.
typedef void(tBTU_TIMER_CALLBACK)(tGKI_TIMER_ENTRY *p_tle);
// Call-back of an event-range registry slot; it takes the buffer.
typedef void(tBTU_EVENT_CALLBACK)(BT_HDR *p_msg);

// The controllers this daemon drives (only controller 0).
constexpr UINT8 LOCAL_BR_EDR_CONTROLLER_ID = 0;
constexpr UINT8 BTU_MAX_LOCAL_CTRLS = 1;

// ---- Timers (callable from any thread)
void btu_start_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 timeout_secs);
void btu_stop_timer(tGKI_TIMER_ENTRY *p_tle);
void btu_start_quick_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 timeout_ticks);
void btu_stop_quick_timer(tGKI_TIMER_ENTRY *p_tle);
void btu_register_timer(tGKI_TIMER_ENTRY *p_tle, UINT16 type, UINT32 timeout_secs,
                        tBTU_TIMER_CALLBACK *p_cback);
void btu_deregister_timer(tGKI_TIMER_ENTRY *p_tle);
UINT32 btu_remaining_time(tGKI_TIMER_ENTRY *p_tle);

// ---- Event-range registry (BTU task)
void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK *p_cback);
void btu_deregister_event_range(UINT16 range);

// ---- Quick timers: ages a quick list by one tick and acts on its expired entries.
void process_quick_timer_evt(tGKI_TIMER_LIST *p_tlq);
void btu_process_quick_timer_evt(void);

void btu_init_core(void);
void btu_check_bt_sleep(void);
UINT16 BTU_AclPktSize(void);
void btu_uipc_rx_cback(BT_HDR *p_msg);

// A vendor command's completion call-back travels in a pointer-sized slot at the start of
// its buffer's data area, in front of the command bytes (which start at this offset).
constexpr UINT16 BTU_VSC_CBACK_SLOT = sizeof(void *);

// ---- The HCI boundary: where the BTU task and the command builders hand their output.
// Production sends to the HCI task; a test installs its own table (a fake controller).
struct tBTU_HCI_TRANSPORT {
  void (*send)(BT_HDR *p_msg, UINT16 event);  // takes the buffer; event: class | controller
  void (*allow_sleep)(void);                  // nothing awaited: the device may sleep
};
// nullptr restores the HCI task.
void btu_hcif_set_transport(const tBTU_HCI_TRANSPORT *p_transport);
const tBTU_HCI_TRANSPORT &btu_hcif_transport(void);
// Sees every event from the controller before the dispatcher does (a rig that prints
// them); nullptr, the default, removes it.
typedef void(tBTU_HCI_EVT_OBSERVER)(UINT8 controller_id, const BT_HDR *p_msg);
void btu_hcif_set_event_observer(tBTU_HCI_EVT_OBSERVER *p_cb);
// Sees every call the BTU task makes into a layer above it, just before it is made, as one
// line "handler(decoded arguments)" (a status byte where a buffer may hold keys; never a
// key). Tests and the rig install one; nullptr, the default, removes it.
typedef void(tBTU_ROUTE_OBSERVER)(const char *line);
void btu_set_route_observer(tBTU_ROUTE_OBSERVER *p_cb);

// ---- HCI command path and event dispatch
void btu_hcif_send_cmd(UINT8 controller_id, BT_HDR *p_buf);
void btu_hcif_process_event(UINT8 controller_id, BT_HDR *p_buf);
void btu_hcif_cmd_timeout(UINT8 controller_id);
void btu_hcif_flush_cmd_queue(void);
void btu_hcif_send_host_rdy_for_data(void);

// The BTU task's entry (GKI task 1) and the clearing of its control block before the
// tasks exist.
void btu_task(UINT32 param);
void ZOR_Init(void);
