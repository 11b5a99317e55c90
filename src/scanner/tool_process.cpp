#include "scanner/tool_process.h"
// TODO(helper): implementation pending
