// The stream state machine's actions, in the order of their action numbers.
#pragma once
#include "avdt_int.h"

// Counts the 58 actions declared below plus avdt_scb_dealloc from avdt_int.h. Adding or removing
// an action means changing this number too.
constexpr UINT8 AVDT_SCB_NUM_ACTIONS = 59;

// Every action gets the event's data; its type follows from the event: a tAVDT_MSG for
// signals and API calls, tAVDT_SCB_APIWRITE for writes, tAVDT_SCB_TC_OPEN/_TC_CLOSE for
// channels, a BOOLEAN for congestion, the BT_HDR itself for received data, null for timers
// and the link's closing.
typedef void (*tAVDT_SCB_ACTION)(tAVDT_SCB *p_scb, void *p_data);

// Place in this list carries meaning: counting from zero, this action is at 0, avdt_scb_clr_vars
// at 57 and avdt_scb_dealloc at 58. An action put in the middle shifts the ones after it, and
// since they share one signature the compiler cannot notice a mix-up.
void avdt_scb_hdl_abort_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_abort_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_close_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_close_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_open_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_open_rej(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_open_rsp(tAVDT_SCB *p_scb, void *p_data);
// Received data comes as the bare BT_HDR. Casting p_data to tAVDT_MSG here would read packet
// fields as a message.
void avdt_scb_hdl_pkt(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_drop_pkt(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_security_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_security_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_setconfig_rej(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_start_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_start_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_suspend_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_suspend_rsp(tAVDT_SCB *p_scb, void *p_data);
// Channel events bring their own records, tAVDT_SCB_TC_CLOSE here and tAVDT_SCB_TC_OPEN for an
// opening, not a tAVDT_MSG.
void avdt_scb_hdl_tc_close(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_tc_close_sto(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_tc_open(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_tc_open_sto(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_delay_rpt_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB *p_scb, void *p_data);
// A write is the API call whose data is not a tAVDT_MSG but a tAVDT_SCB_APIWRITE, so the two must
// not be mixed up in the cast.
void avdt_scb_hdl_write_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_abort_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_abort_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_close_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_stream_close(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_close_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_getconfig_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_getconfig_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_open_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_open_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_reconfig_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_reconfig_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_security_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_security_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_setconfig_req(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_setconfig_rej(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_setconfig_rsp(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_snd_tc_close(tAVDT_SCB *p_scb, void *p_data);
// The type of p_data belongs to the event, not to the action. An action that is run for several
// events may look into p_data only as far as those events agree on it, and one run for a timer or
// for the link's closing must expect null.
void avdt_scb_cb_err(tAVDT_SCB *p_scb, void *p_data);
// Congestion is reported as a BOOLEAN, so there is no message header to read in p_data.
void avdt_scb_cong_state(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_rej_state(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_rej_in_use(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_rej_not_in_use(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_set_remove(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_free_pkt(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_clr_pkt(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_chk_snd_pkt(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_tc_timer(tAVDT_SCB *p_scb, void *p_data);
void avdt_scb_clr_vars(tAVDT_SCB *p_scb, void *p_data);
// avdt_scb_dealloc (the last action) is declared in avdt_int.h.
