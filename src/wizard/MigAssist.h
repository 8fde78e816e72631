// The crash-dump assistant the program builds first. It writes no dump on
// this platform: it is given the product code, program name, version and
// dump-file name and keeps none of them. Its handle stays null: open does
// nothing, and close and the destructor clear the handle.
#pragma once

class MigAssist {
public:
    MigAssist(const char* product, const char* program, const char* version, const char* dumpFile);
    virtual ~MigAssist();
    MigAssist(const MigAssist&) = delete;
    MigAssist& operator=(const MigAssist&) = delete;

    void open(const char* product, const char* program, const char* version, const char* dumpFile);
    void close();
    const void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};
