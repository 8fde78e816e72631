/*
 * Ignores what it is given; the handle starts null and close keeps it so.
 */
#include "wizard/MigAssist.h"

MigAssist::MigAssist(const char*, const char*, const char*, const char*) {}

MigAssist::~MigAssist() {
    close();
}

void MigAssist::open(const char*, const char*, const char*, const char*) {}

void MigAssist::close() {
    handle_ = nullptr;
}
