// BNEP's public interface: its initialisation, called once when the stack starts.
#pragma once

void BNEP_Init(void);
