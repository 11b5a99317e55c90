#pragma once
#include "config/settings.h"

// The settings document as loaded, for tests that set up or look at members
// the program itself never writes.
struct SettingsTestAccess {
    static nlohmann::ordered_json& data(Settings& settings) { return settings.config_data; }
};
