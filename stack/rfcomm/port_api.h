// RFCOMM's public interface: its initialisation, called once when the stack starts.
#pragma once

void RFCOMM_Init(void);
