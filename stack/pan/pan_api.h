// PAN's public interface: its initialisation, called once when the stack starts.
#pragma once

void PAN_Init(void);
