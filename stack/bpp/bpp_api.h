// The basic printing layer's public interface: its initialisation, called once when the stack starts.
#pragma once

void BPP_Init(void);
