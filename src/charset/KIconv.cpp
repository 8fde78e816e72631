#include "charset/KIconv.h"

#include <dlfcn.h>
#include <cstddef>

#include "core/Dll.h"
#include "core/PathFunctions.h"
#include "core/SingletonFactory.h"

namespace lumvo::utils {
namespace {

constexpr const char* kLibraryName = "vqiconv_1.11.1.dylib";

using OpenFunction = void* (*)(const char*, const char*);
using ConvertFunction = std::size_t (*)(void*, const char**, std::size_t*, char**, std::size_t*);
using CloseFunction = int (*)(void*);
using ErrnoFunction = int (*)();

static_assert(sizeof(unsigned long) == sizeof(std::size_t), "counts are passed through as is");

template <class Function>
Function entry(const boost::shared_ptr<DllHandle>& library, void* (DllHandle::*get)() const) {
    return library ? reinterpret_cast<Function>(((*library).*get)()) : nullptr;
}

SharedLibraryLoader* loader() {
    return SingletonFactory<SharedLibraryLoader, DestroyAtExit>::getInstance();
}

}  // namespace

const char* const LIBICONV_NAME = kLibraryName;
const char* KIconv::DEFAULT_LIBRARY_NAME = kLibraryName;
const KIconv::Descriptor KIconv::INVALID_ICONV_DESC = reinterpret_cast<void*>(-1);

DllHandle::DllHandle(const std::string& name)
    : handle_(tiny::dllOpen(name.c_str(), RTLD_LAZY)),
      open_(handle_ ? tiny::dllSym(handle_, "vqiconv_open") : nullptr),
      convert_(handle_ ? tiny::dllSym(handle_, "vqiconv") : nullptr),
      close_(handle_ ? tiny::dllSym(handle_, "vqiconv_close") : nullptr),
      errno_(handle_ ? tiny::dllSym(handle_, "vqiconv_get_errno") : nullptr) {}

boost::shared_ptr<DllHandle> DllHandle::create(const std::string& name) {
    return boost::shared_ptr<DllHandle>(new DllHandle(name), &DllHandle::deleter);
}

void DllHandle::deleter(DllHandle* handle) {
    if (handle && handle->handle_) tiny::dllClose(handle->handle_);
    delete handle;
}

boost::shared_ptr<DllHandle> SharedLibraryLoader::getDllHandle(const std::string& name) {
    tiny::KMutexGuard guard(&mutex_);
    std::string wanted = !name.empty() ? name : !name_.empty() ? name_ : LIBICONV_NAME;
    if (library_ && wanted == name_) return library_;
    name_ = wanted;
    library_.reset();
    library_ = DllHandle::create(wanted);
    return library_;
}

bool KIconv::init(const std::string& libraryName, const std::string& directory) {
    std::string name = libraryName.empty() ? DEFAULT_LIBRARY_NAME : libraryName;
    return loader()->getDllHandle(normalizePathName(directory) + name)->handle() != nullptr;
}

KIconv::KIconv() : descriptor_(INVALID_ICONV_DESC), library_(loader()->getDllHandle("")) {}

KIconv::~KIconv() {
    if (descriptor_ != INVALID_ICONV_DESC) {
        if (auto closeFunction = entry<CloseFunction>(library_, &DllHandle::closeEntry)) {
            closeFunction(descriptor_);
        }
    }
}

void* KIconv::getFuncAddress(const char* name) {
    if (!library_ || !library_->handle()) return nullptr;
    return tiny::dllSym(library_->handle(), name);
}

bool KIconv::open(const char* to, const char* from) {
    auto openFunction = entry<OpenFunction>(library_, &DllHandle::openEntry);
    if (!openFunction) return false;
    if (descriptor_ != INVALID_ICONV_DESC) {
        auto closeFunction = entry<CloseFunction>(library_, &DllHandle::closeEntry);
        if (closeFunction && closeFunction(descriptor_) == 0) descriptor_ = INVALID_ICONV_DESC;
    }
    descriptor_ = openFunction(to, from);
    return descriptor_ != INVALID_ICONV_DESC;
}

int KIconv::vqiconv(const char** in, unsigned long* inLeft, char** out, unsigned long* outLeft) {
    if (descriptor_ == INVALID_ICONV_DESC) return -1;
    auto convert = entry<ConvertFunction>(library_, &DllHandle::convertEntry);
    if (!convert) return -1;
    return static_cast<int>(convert(descriptor_, in, inLeft, out, outLeft));
}

bool KIconv::close() {
    if (descriptor_ == INVALID_ICONV_DESC) return true;
    auto closeFunction = entry<CloseFunction>(library_, &DllHandle::closeEntry);
    if (!closeFunction || closeFunction(descriptor_) != 0) return false;
    descriptor_ = INVALID_ICONV_DESC;
    return true;
}

int KIconv::get_error() {
    auto errnoFunction = entry<ErrnoFunction>(library_, &DllHandle::errnoEntry);
    return errnoFunction ? errnoFunction() : -1;
}

}  // namespace lumvo::utils
