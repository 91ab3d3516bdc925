// Decoder of the FM transmitter's register accesses: vendor command 0xFC82 {register,
// 1 read / 0 write, byte count or bytes} and its Command Complete {status, register,
// direction, data}. The chip's interrupt event is the FM receiver decoder's.
#pragma once

// Registers the decoder with the HCI decoders (once; later calls do nothing).
void fmtxdisp_register(void);
