// The SIM access module's public interface: starts the SIM access server with its record,
// negotiates the message size, tracks the card and answers each client request, through the
// SIM call-outs and their call-ins. The APIs post messages; the work runs on the BTU task.
#pragma once
#include "bt_types.h"

constexpr UINT8 BTA_ID_SC = 17;

typedef UINT8 tBTA_SC_EVT;
constexpr tBTA_SC_EVT BTA_SC_ENABLE_EVT = 0;
constexpr tBTA_SC_EVT BTA_SC_OPEN_EVT = 1;
constexpr tBTA_SC_EVT BTA_SC_CLOSE_EVT = 2;
constexpr tBTA_SC_EVT BTA_SC_DISABLE_EVT = 3;

struct tBTA_SC_OPEN {
  BD_ADDR bd_addr;
};
union tBTA_SC {
  tBTA_SC_OPEN open;
};
typedef void(tBTA_SC_CBACK)(tBTA_SC_EVT event, tBTA_SC *p_data);

// Card status, as the profile's status-change values.
constexpr UINT8 BTA_SC_CARD_UNKNOWN_ERROR = 0;
constexpr UINT8 BTA_SC_CARD_RESET = 1;
constexpr UINT8 BTA_SC_CARD_NOT_ACCESSIBLE = 2;
constexpr UINT8 BTA_SC_CARD_REMOVED = 3;
constexpr UINT8 BTA_SC_CARD_INSERTED = 4;
constexpr UINT8 BTA_SC_CARD_RECOVERED = 5;

// Results of the call-ins (the profile's result codes).
constexpr UINT8 BTA_SC_RESULT_OK = 0;
constexpr UINT8 BTA_SC_RESULT_ERROR = 1;
constexpr UINT8 BTA_SC_RESULT_NOT_ACCESSIBLE = 2;
constexpr UINT8 BTA_SC_RESULT_APDU_MORE = 10;  // an APDU for the client; the request stays open

void BTA_ScEnable(UINT8 sec_mask, const char *p_service_name, UINT8 reader_id, UINT16 reader_flags,
                  UINT16 min_msg_size, UINT16 max_msg_size, tBTA_SC_CBACK *p_cback);
void BTA_ScDisable(void);
void BTA_ScClose(UINT8 disc_type);
void BTA_ScCardStatus(UINT8 status);
void BTA_ScReaderStatus(UINT8 status);

// Call-ins: the SIM's answers to the call-outs, from any thread.
void bta_sc_ci_apdu(UINT8 result, const UINT8 *p_data, UINT16 len);
void bta_sc_ci_atr(UINT8 result, const UINT8 *p_data, UINT16 len);
void bta_sc_ci_sim_on(UINT8 result);
void bta_sc_ci_sim_off(UINT8 result);
void bta_sc_ci_sim_reset(UINT8 result);
