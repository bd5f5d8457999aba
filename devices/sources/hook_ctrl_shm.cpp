#include "devices/sources/hook_ctrl_shm.h"

int CHookCtrlShareMem::FindInfo(int) const { return -1; }
