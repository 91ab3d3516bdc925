// GAP's public interface: its initialisation, called once when the stack starts.
#pragma once

void GAP_Init(void);
