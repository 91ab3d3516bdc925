// GOEP's public interface: its initialisation, called once when the stack starts.
#pragma once

void GOEP_Init(void);
