#include "app/door_settings.h"

#include "base/log.h"
#include "platform/dos.h"

namespace {
settings::QuorvSettings doorSettings;
}  // namespace

const settings::QuorvSettings& DoorSettings() { return doorSettings; }

void ReadDoorSettings() {
  doorSettings = settings::ReadSettingsBeside(ParamStr(1).View());
  for (const std::string& warning : doorSettings.Warnings) LogEvent(kLogWarning, warning);
}

void ResetDoorSettings() { doorSettings = settings::QuorvSettings(); }
