#include "wizard/MigAssist.h"

MigAssist::MigAssist(const char*, const char*, const char*, const char*) {}
