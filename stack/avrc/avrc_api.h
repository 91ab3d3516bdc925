// AVRCP's public interface: its initialisation, called once when the stack starts.
#pragma once

void AVRC_Init(void);
