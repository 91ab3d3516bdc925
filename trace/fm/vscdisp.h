// Names of the other vendor commands an FM capture holds: the controller's start-up
// (address, speed, PCM set-up, feature and version reads) and the memory poke the receiver
// uses for its PI-match time-out. Parameters are dumped; the poke is read field by field.
#pragma once

// Registers them with the HCI decoders (once; later calls do nothing).
void vscdisp_register(void);
