// AVDTP trace decoder: signalling messages with their parameters and service
// capabilities, media packets with their RTP header and reporting packets with
// their RTCP report, as trace lines.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

// layer_specific of the message: 0 signalling, 1 media, 2 reporting channel.
// is_rcvd: 0 sent ("SENT"), non-zero received ("RECV").
void RPC_DispAvdtMsg(const BT_HDR *p_msg, uint8_t is_rcvd);

// The pieces, over len bytes at p (exposed for tests and fuzzing).
void disp_avdt_control_pkt(const uint8_t *p, const char *dir, size_t len);
void disp_avdt_media_pkt(const uint8_t *p, const char *dir, size_t len);
void disp_avdt_report_pkt(const uint8_t *p, const char *dir, size_t len);
void disp_avdtp_service_capabilities(const uint8_t *p, size_t len);

const char *avdtp_sig_str(uint8_t sig);
const char *avdtp_err_str(uint8_t err);
const char *avdtp_srv_cat_str(uint8_t cat);
const char *avdtp_media_type_str(uint8_t media_type);
const char *avdtp_codec_type_str(uint8_t media_type, uint8_t codec_type);
