// The basic imaging layer's public interface: its initialisation, called once when the stack starts.
#pragma once

void BIP_Init(void);
