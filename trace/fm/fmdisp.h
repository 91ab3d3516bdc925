// Decoder of the FM receiver core's register accesses: vendor command 0xFC15 {register,
// 1 read / 0 write, byte count or value}, its Command Complete {status, register,
// direction, data} and the vendor event whose first byte 0x08 is the core's interrupt.
#pragma once

// Registers the decoder with the HCI decoders (once; later calls do nothing).
void fmdisp_register(void);
