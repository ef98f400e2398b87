// quorv.ini as the door read it at its start: the parts of the wall take their settings here.
#pragma once

#include "settings/quorv_ini.h"

// Every default until ReadDoorSettings has run.
const settings::QuorvSettings& DoorSettings();
// Reads quorv.ini beside the configuration (the door's first argument, as the door was given
// it). Each warning is a line in the log; none stops the door.
void ReadDoorSettings();
// For tests: the settings as they stand again, every default.
void ResetDoorSettings();
