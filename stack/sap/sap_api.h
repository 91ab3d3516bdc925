// The SIM access layer's public interface: its initialisation, called once when the stack starts.
#pragma once

void SAP_Init(void);
