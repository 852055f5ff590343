// Placeholder: the simplest form of the device and port menus.
#include "core/logger_state.h"
#include "setup/setup.h"

void DeviceMenu() { logger.deviceType = 9; }
void PortMenu() { logger.comSpec = "Z"; }
void RestorePortTable() {}
