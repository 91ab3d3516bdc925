// The imaging client's public interface: its initialisation, called once when the stack starts.
#pragma once

void BTA_BicInit(void);
