// The crash-dump assistant the program builds first. It writes no dump on
// this platform: it is given the product code, program name, version and
// dump-file name and keeps none of them.
#pragma once

class MigAssist {
public:
    MigAssist(const char* product, const char* program, const char* version, const char* dumpFile);
    virtual ~MigAssist() = default;
    MigAssist(const MigAssist&) = delete;
    MigAssist& operator=(const MigAssist&) = delete;
};
