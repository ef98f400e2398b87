/*
 * Gives the records that the drop-file readers fill their one shared definition.
 */
#include "door/setup/door_state.h"

DoorStateRecord DoorState;
Door32LaunchRecord Door32Launch;
