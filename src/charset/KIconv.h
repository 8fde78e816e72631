// The run-time iconv library and the descriptors that call it.
//
// KIconv::init(name, directory) loads the library file `name` (an empty name:
// DEFAULT_LIBRARY_NAME) from `directory` ("\" read as "/"; empty: the system's
// own search) once for the process; true when the file was opened. A failed
// load is kept and not retried for the same path.
//
// A KIconv holds the library the loader held when it was built, for its whole
// life, and at most one conversion descriptor. open(to, from) closes an open
// descriptor first and is true when the new one opened; vqiconv is one step
// of the library's conversion (its result, or -1 when nothing is open);
// close is true when nothing is left open; get_error is the library's last
// error number (-1 without a library). The four entry points are looked up
// by name once, when the library is opened; getFuncAddress looks up any
// name, or gives null. Nothing here throws.
//
// SharedLibraryLoader holds one library at a time, the last one asked for:
// getDllHandle("") gives the held one (LIBICONV_NAME before any request).
// DllHandle wraps the system's handle, null when the file did not open; the
// file is closed when its last shared pointer goes.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "core/KMutex.h"

namespace lumvo::utils {

extern const char* const LIBICONV_NAME;

class DllHandle {
public:
    explicit DllHandle(const std::string& name);
    DllHandle(const DllHandle&) = delete;
    DllHandle& operator=(const DllHandle&) = delete;

    static boost::shared_ptr<DllHandle> create(const std::string& name);
    static void deleter(DllHandle* handle);

    void* handle() const { return handle_; }
    // The library's entry points, looked up once when it was opened (null
    // when it has no such entry point or did not open).
    void* openEntry() const { return open_; }
    void* convertEntry() const { return convert_; }
    void* closeEntry() const { return close_; }
    void* errnoEntry() const { return errno_; }

private:
    ~DllHandle() = default;

    void* handle_;
    void* open_;
    void* convert_;
    void* close_;
    void* errno_;
};

class SharedLibraryLoader {
public:
    boost::shared_ptr<DllHandle> getDllHandle(const std::string& name);

private:
    tiny::KMutex mutex_;
    std::string name_;
    boost::shared_ptr<DllHandle> library_;
};

class KIconv {
public:
    using Descriptor = void*;
    static const Descriptor INVALID_ICONV_DESC;
    static const char* DEFAULT_LIBRARY_NAME;

    static bool init(const std::string& libraryName, const std::string& directory);

    KIconv();
    ~KIconv();
    KIconv(const KIconv&) = delete;
    KIconv& operator=(const KIconv&) = delete;

    bool open(const char* to, const char* from);
    int vqiconv(const char** in, unsigned long* inLeft, char** out, unsigned long* outLeft);
    bool close();
    int get_error();
    void* getFuncAddress(const char* name);

    bool isOpen() const { return descriptor_ != INVALID_ICONV_DESC; }

private:
    Descriptor descriptor_;
    boost::shared_ptr<DllHandle> library_;
};

}  // namespace lumvo::utils
