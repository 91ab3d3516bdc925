// L2CAP's public interface: its initialisation, called once by the BTU task at start-up.
#pragma once

void l2c_init(void);
