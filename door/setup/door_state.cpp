#include "door/setup/door_state.h"

DoorStateRecord DoorState;
