// OBEX's public interface: its initialisation, called once when the stack starts.
#pragma once

void OBX_Init(void);
