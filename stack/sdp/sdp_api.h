// SDP's public interface: its initialisation, called once by the BTU task at start-up.
#pragma once

void sdp_init(void);
