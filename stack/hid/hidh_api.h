// The HID host's public interface: its initialisation, called once when the stack starts.
#pragma once

void HID_HostInit(void);
