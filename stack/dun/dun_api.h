// The dial-up networking layer's public interface: its initialisation, called once when the stack starts.
#pragma once

void DUN_Init(void);
