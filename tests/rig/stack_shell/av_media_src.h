// The stack shell's A2DP test source: tones or raw PCM (any rate, 8 or 16 bits, mono or
// stereo) through the up-sampler into our SBC encoder at the stream's negotiated settings,
// handed to the AV module by its data call-out. A pacing thread posts
// bta_av_ci_src_data_ready: paced, one packet's audio a tick; unpaced, every 250 us with
// no limit (write confirmations pull the packets between).
#pragma once
#include <string>

#include "bta_av_api.h"

typedef void(AvSrcOut)(const char *fmt, ...);

// The PCM the next start plays. Tones: FL Hz left, FR Hz right at -6 dBFS for `seconds`
// (a mono source carries their mean, or the one tone when FL = FR); rate 0: the stream's.
void av_src_tone(unsigned fl, unsigned fr, double seconds, unsigned rate, unsigned bits, unsigned channels);
// Raw little-endian PCM (8-bit unsigned or 16-bit signed, interleaved); false when unreadable.
bool av_src_pcm(const std::string &path, unsigned rate, unsigned bits, unsigned channels);
void av_src_pace(bool on);

// Called from the shell's call-outs (BTU task).
void av_src_open(tBTA_AV_HNDL hndl, const UINT8 *p_codec_info, UINT16 mtu, AvSrcOut *out);
// A reconfigured stream: the encoder takes the new element (the MTU stays).
void av_src_reconfig(tBTA_AV_HNDL hndl, const UINT8 *p_codec_info);
void av_src_start(tBTA_AV_HNDL hndl);
void av_src_stop(tBTA_AV_HNDL hndl);
BT_HDR *av_src_data(UINT8 codec_type, UINT32 *p_len, UINT32 *p_timestamp);
void av_src_drop(tBTA_AV_HNDL hndl);
// "hndl=0x41 drops=N ..." over the handles that dropped, or "none".
std::string av_src_drops(void);
